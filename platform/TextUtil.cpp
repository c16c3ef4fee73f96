#include "platform/TextUtil.h"

#include <cstring>

namespace tavrix {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

std::string_view TrimBlanks(std::string_view Text) {
  std::size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
  return Text.substr(b, e - b);
}

bool DecodeUtf8(std::string_view Text, std::size_t i, char32_t& CodePoint, std::size_t& Length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
  const unsigned char lead = byte(i);
  Length = 1;
  CodePoint = 0xFFFD;
  if (lead < 0x80) {
    CodePoint = lead;
    return true;
  }
  int extra;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= Text.size()) return false;
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    c = (c << 6) | (b & 0x3F);
    Length = static_cast<std::size_t>(k) + 1;
  }
  CodePoint = c;
  return true;
}

bool IsValidUtf8(std::string_view Text) {
  for (std::size_t i = 0; i < Text.size();) {
    if (static_cast<unsigned char>(Text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t length;
    if (!DecodeUtf8(Text, i, c, length)) return false;
    i += length;
  }
  return true;
}

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

}  // namespace tavrix
