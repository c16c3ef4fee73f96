// The number texts, text to number, on any bytes, checked against the C
// library and against each other:
// - a text of the documented form is accepted (unless beyond the largest
//   value of its type) and anything else refused with ConvertError;
// - an accepted real is bit for bit the value strtod, strtold and strtof
//   give for it (each correctly rounded, as ours must be);
// - StrToInt agrees with std::from_chars;
// - the ANG reader's fast word parsers (ParseReal, IsRealWord, ParseInt) agree
//   with StrToFloat and StrToInt on words without blanks;
// - a text of several lines, read line by line as ANG data lines by one
//   TDataLineParser (which reads lines by the layouts of earlier ones, and
//   past each line's end), gives what ParseDataWords gives for each line.
// The first byte picks the decimal separator; the rest is the text.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "map/AngText.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"
#include "tavrix/error.h"

namespace {

using tavrix::ConvertError;

[[noreturn]] void Mismatch(const char* What, std::string_view Text) {
  std::fprintf(stderr, "number text mismatch (%s) on '%.*s'\n", What, static_cast<int>(Text.size()),
               Text.data());
  std::abort();
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The real form, written out a second time: spaces, sign, digits with at
// most one separator and at least one digit, an optional exponent, spaces.
bool IsRealForm(std::string_view s, char Sep) {
  std::size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  int digits = 0;
  bool sep = false;
  for (; i < n; ++i) {
    if (Digit(s[i]))
      ++digits;
    else if (s[i] == Sep && !sep)
      sep = true;
    else
      break;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t first = i;
    while (i < n && Digit(s[i])) ++i;
    if (i == first) return false;
  }
  return i == n;
}

// The text as the C library reads it: the separator made '.', spaces
// trimmed (the C library would skip more kinds of blanks).
std::string ForCLibrary(std::string_view s, char Sep) {
  std::string t(tavrix::TrimBlanks(s));
  for (char& c : t)
    if (c == Sep) c = '.';
  return t;
}

template <class Real>
Real CRead(const char* Text, char** End);
template <>
double CRead<double>(const char* Text, char** End) {
  return std::strtod(Text, End);
}
template <>
long double CRead<long double>(const char* Text, char** End) {
  return std::strtold(Text, End);
}
template <>
float CRead<float>(const char* Text, char** End) {
  return std::strtof(Text, End);
}

template <class Real>
bool SameBits(Real a, Real b) {
  if constexpr (std::is_same_v<Real, long double>) {
    // 80-bit extended: the 6 padding bytes are not part of the value.
    return std::memcmp(&a, &b, 10) == 0;
  } else {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
}

template <class Real, class Parse>
std::optional<Real> CheckReal(std::string_view Text, char Sep, Parse parse, const char* Name) {
  std::optional<Real> ours;
  try {
    ours = parse(Text, Sep);
  } catch (const ConvertError&) {
  }
  const bool form = IsRealForm(Text, Sep);
  if (ours && !form) Mismatch(Name, Text);  // accepted a text outside the form
  if (!form) return ours;
  const std::string c = ForCLibrary(Text, Sep);
  char* end = nullptr;
  errno = 0;
  const Real ref = CRead<Real>(c.c_str(), &end);
  if (end != c.c_str() + c.size()) Mismatch(Name, Text);  // the C library stopped early
  const bool overflow = std::isinf(ref);
  if (overflow) {
    if (ours) Mismatch(Name, Text);  // beyond the largest value: must be refused
    return ours;
  }
  if (!ours || !SameBits(*ours, ref)) Mismatch(Name, Text);
  return ours;
}

void CheckInt(std::string_view Text) {
  std::optional<std::int32_t> ours;
  try {
    ours = tavrix::StrToInt(Text);
  } catch (const ConvertError&) {
  }
  std::size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  std::string_view s = Text.substr(i);
  bool plus = false;
  if (!s.empty() && s[0] == '+') {
    plus = true;
    s.remove_prefix(1);
  }
  std::int32_t ref = 0;
  bool refOk = false;
  // from_chars takes a '-' but not a '+': a "+-5" must not pass.
  if (!s.empty() && !(plus && s[0] == '-')) {
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), ref);
    refOk = ec == std::errc() && ptr == s.data() + s.size();
  }
  if (ours.has_value() != refOk || (refOk && *ours != ref)) Mismatch("StrToInt", Text);

  // The ANG reader's integer words have no blanks.
  if (Text.find_first_of(" \t") == std::string_view::npos) {
    std::int32_t fast = 0;
    const bool fastOk = tavrix::detail::ParseInt(Text, fast);
    if (fastOk != ours.has_value() || (fastOk && fast != *ours)) Mismatch("ParseInt", Text);
  }
}

void CheckDataLines(std::string_view Text) {
  tavrix::detail::TDataLineParser parser;
  const char* end = Text.data() + Text.size();
  while (!Text.empty()) {
    const std::size_t n = std::min(Text.find('\n'), Text.size());
    const std::string_view line = Text.substr(0, n);
    double fast[7] = {}, slow[7] = {};
    std::int32_t fastPhase = 0, slowPhase = 0;
    const bool fastOk = parser.Parse(line, end, fast, fastPhase);
    const bool slowOk = tavrix::detail::ParseDataWords(line, slow, slowPhase);
    if (fastOk != slowOk) Mismatch("TDataLineParser", line);
    if (slowOk) {
      for (const int j : {0, 1, 2, 5, 6})
        if (!SameBits(fast[j], slow[j])) Mismatch("TDataLineParser", line);
      if (fastPhase != slowPhase) Mismatch("TDataLineParser", line);
    }
    Text.remove_prefix(std::min(n + 1, Text.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const char sep = Data[0] & 1 ? ',' : '.';
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);

  const std::optional<double> d = CheckReal<double>(
      text, sep, [](std::string_view t, char s) { return tavrix::StrToFloat(t, s); }, "StrToFloat");
  CheckReal<long double>(
      text, sep, [](std::string_view t, char s) { return tavrix::StrToExtended(t, s); },
      "StrToExtended");
  CheckReal<float>(
      text, sep, [](std::string_view t, char s) { return tavrix::StrToSingle(t, s); },
      "StrToSingle");
  CheckInt(text);

  // The fast word parsers of the ANG reader read '.' and words without
  // blanks, by the rules of StrToFloat.
  if (sep == '.' && text.find_first_of(" \t") == std::string_view::npos) {
    double fast = 0;
    const bool fastOk = tavrix::detail::ParseReal(text, fast);
    if (fastOk != d.has_value() || (fastOk && !SameBits(fast, *d))) Mismatch("ParseReal", text);
    if (tavrix::detail::IsRealWord(text) != fastOk) Mismatch("IsRealWord", text);
  }
  if (text.find('\n') != std::string_view::npos) CheckDataLines(text);
  return 0;
}
