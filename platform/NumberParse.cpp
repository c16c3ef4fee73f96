// Text to number: the real and integer forms of the files and the window.
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix {
namespace {

[[noreturn]] void ThrowNotReal(std::string_view Text) {
  throw ConvertError("'" + std::string(Text) + "' is not a valid floating point value");
}

[[noreturn]] void ThrowNotInteger(std::string_view Text) {
  throw ConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

// The nearest long double to a text below the smallest normal one: from_chars
// reports every such text out of range, subnormal results included, while
// the C library rounds them correctly. Read in the "C" locale, whatever the
// process's locale says the decimal point is.
long double ReadTinyExtended(const char* Text) {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtold_l(Text, nullptr, c);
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
    if constexpr (std::is_same_v<Real, long double>) {
      out[n] = '\0';
      return ReadTinyExtended(out);
    }
    return negative ? -Real(0) : Real(0);
  }
  if (ec != std::errc() || ptr != out + n) ThrowNotReal(Text);
  return value;
}

}  // namespace

double StrToFloat(std::string_view Text, char DecimalSeparator) {
  return ParseReal<double>(Text, DecimalSeparator);
}

long double StrToExtended(std::string_view Text, char DecimalSeparator) {
  return ParseReal<long double>(Text, DecimalSeparator);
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

}  // namespace tavrix
