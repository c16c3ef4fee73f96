#include "platform/NumberText.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/Errors.h"

namespace tavrix {
namespace {

// ---------------------------------------------------------------- parsing

[[noreturn]] void ThrowNotReal(std::string_view Text) {
  throw ConvertError("'" + std::string(Text) + "' is not a valid floating point value");
}

[[noreturn]] void ThrowNotInteger(std::string_view Text) {
  throw ConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Checks the syntax of a real number and rewrites it into the form that
// std::from_chars reads ('.' as separator, no '+'), so that the conversion
// itself is the library's correctly rounded one. Throws on bad syntax.
template <class Real>
Real ParseReal(std::string_view Text, char DecimalSeparator) {
  std::size_t first = 0, last = Text.size();
  while (first < last && Text[first] == ' ') ++first;
  while (last > first && Text[last - 1] == ' ') --last;
  const std::string_view s = Text.substr(first, last - first);

  // Numbers of the files are short; a long one (many digits) takes the heap.
  char stackBuf[96];
  std::string heapBuf;
  char* out = stackBuf;
  if (s.size() + 1 > sizeof stackBuf) {
    heapBuf.resize(s.size() + 1);
    out = heapBuf.data();
  }
  std::size_t n = 0;

  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (negative) out[n++] = '-';

  // Decimal position of the first nonzero digit, to tell an overflow from an
  // underflow when the library reports the result out of range.
  std::int64_t magnitude = 0;
  bool seenNonzero = false, seenSeparator = false;
  int mantissaDigits = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c)) {
      ++mantissaDigits;
      if (!seenNonzero && c != '0') seenNonzero = true;
      if (seenSeparator) {
        if (!seenNonzero) --magnitude;
      } else if (seenNonzero) {
        ++magnitude;
      }
      out[n++] = c;
    } else if (c == DecimalSeparator && !seenSeparator) {
      seenSeparator = true;
      out[n++] = '.';
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) ThrowNotReal(Text);

  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out[n++] = 'e';
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      if (negativeExponent) out[n++] = '-';
      ++i;
    }
    int exponentDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      ++exponentDigits;
      out[n++] = s[i];
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exponentDigits == 0) ThrowNotReal(Text);
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) ThrowNotReal(Text);

  Real value{};
  const auto [ptr, ec] = std::from_chars(out, out + n, value);
  if (ec == std::errc::result_out_of_range) {
    // The library reports both ends; only the top one is an error, a value
    // below the smallest subnormal is nearest to zero.
    if (magnitude + exponent > 0) ThrowNotReal(Text);
    return negative ? -Real(0) : Real(0);
  }
  if (ec != std::errc() || ptr != out + n) ThrowNotReal(Text);
  return value;
}

// ------------------------------------------------------------ code page 1252

// Code points of the bytes 0x80..0x9F. The five bytes that Windows-1252 leaves
// undefined keep their C1 control code points, as Windows itself converts
// them, so that every byte survives a round trip through UTF-8.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

void AppendUtf8(std::string& Out, char32_t c) {
  if (c < 0x80) {
    Out += static_cast<char>(c);
  } else if (c < 0x800) {
    Out += static_cast<char>(0xC0 | (c >> 6));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // the table holds nothing beyond the Basic Multilingual Plane
    Out += static_cast<char>(0xE0 | (c >> 12));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code-page byte of a code point, or '?' when the code page has none.
char Cp1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
    if (kCp1252High[k] == c) return static_cast<char>(0x80 + k);
  }
  return '?';
}

// Decodes one UTF-8 sequence at Text[i]. Returns the code point and sets
// Length; a malformed sequence (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, cut short) gives U+FFFD with Length covering
// its longest well-formed start, at least one byte.
char32_t DecodeUtf8(std::string_view Text, std::size_t i, std::size_t& Length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
  const unsigned char lead = byte(i);
  Length = 1;
  if (lead < 0x80) return lead;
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
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= Text.size()) return 0xFFFD;
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
    Length = k + 1;
  }
  return c;
}

}  // namespace

double StrToFloat(std::string_view Text, char DecimalSeparator) {
  return ParseReal<double>(Text, DecimalSeparator);
}

float StrToSingle(std::string_view Text, char DecimalSeparator) {
  return ParseReal<float>(Text, DecimalSeparator);
}

std::int32_t StrToInt(std::string_view Text) {
  std::size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
    negative = Text[i] == '-';
    ++i;
  }
  if (i == Text.size()) ThrowNotInteger(Text);
  // Accumulated as a negative number, whose range holds the 32-bit minimum.
  std::int64_t value = 0;
  for (; i < Text.size(); ++i) {
    if (!IsDigit(Text[i])) ThrowNotInteger(Text);
    value = value * 10 - (Text[i] - '0');
    if (value < std::numeric_limits<std::int32_t>::min()) ThrowNotInteger(Text);
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) ThrowNotInteger(Text);
  }
  return static_cast<std::int32_t>(value);
}

std::string Cp1252ToUtf8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char ch : Text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      AppendUtf8(out, kCp1252High[b - 0x80]);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size();) {
    std::size_t length;
    const char32_t c = DecodeUtf8(Text, i, length);
    out += Cp1252Byte(c);
    i += length;
  }
  return out;
}

// ------------------------------------------------------------- formatting

std::string FormatGeneral(long double, int, int, char) {
  throw Error("number texts: not built yet");
}
std::string FormatFloatWidth(int, long double, char) {
  throw Error("number texts: not built yet");
}
std::string FormatFixed(long double, int, int, char) {
  throw Error("number texts: not built yet");
}
std::string FormatGeneralWidth(long double, int, int, char) {
  throw Error("number texts: not built yet");
}
std::string FormatInt(std::int64_t, int) {
  throw Error("number texts: not built yet");
}
std::string PadLeft(std::string_view, int) {
  throw Error("number texts: not built yet");
}
char LocaleDecimalSeparator() {
  return '.';
}

}  // namespace tavrix
