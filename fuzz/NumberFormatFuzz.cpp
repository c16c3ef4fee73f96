// The number texts, number to text, on any value and any parameters, checked
// against the C library: FormatFixed against "%.*Lf" and FormatGeneral
// against the digits of "%.*Le", wherever the value is not an exact decimal
// tie (ours rounds ties away from zero, printf to even). FormatFloatWidth has
// no printf twin: its text must read back as a number within half a unit of
// its last digit.
//
// Input: a selector byte (separator, double or long double), two parameter
// bytes, then the value's bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/NumberText.h"
#include "tavrix/error.h"

namespace {

static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended long double");

[[noreturn]] void Mismatch(const char* What, long double Value, int A, int B,
                           const std::string& Ours, const std::string& Ref) {
  std::fprintf(stderr, "%s(%.21Lg, %d, %d): ours '%s', expected '%s'\n", What, Value, A, B,
               Ours.c_str(), Ref.c_str());
  std::abort();
}

std::string Print(const char* Format, int Precision, long double Value) {
  const int n = std::snprintf(nullptr, 0, Format, Precision, Value);
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), Format, Precision, Value);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// Whether the digits that follow a rounding position, printed 30 further,
// read 5000...: an exact tie, or too close to one to tell here.
bool NearTie(std::string_view Extra) {
  if (Extra.empty() || Extra[0] != '5') return false;
  for (char c : Extra.substr(1))
    if (c != '0') return false;
  return true;
}

void CheckFixed(long double v, int Width, int Decimals, char Sep) {
  const std::string ours = tavrix::FormatFixed(v, Width, Decimals, Sep);
  const std::string longer = Print("%.*Lf", Decimals + 30, v);
  if (NearTie(std::string_view(longer).substr(longer.size() - 30))) return;
  std::string ref = Print("%.*Lf", Decimals, v);
  // A value that rounds to zero is written without a minus sign.
  if (ref[0] == '-' && ref.find_first_not_of("0.", 1) == std::string::npos) ref.erase(0, 1);
  for (char& c : ref)
    if (c == '.') c = Sep;
  if (static_cast<int>(ref.size()) < Width) ref.insert(0, Width - ref.size(), ' ');
  if (ours != ref) Mismatch("FormatFixed", v, Width, Decimals, ours, ref);
}

void CheckGeneral(long double v, int Digits, int MinExp, char Sep) {
  const std::string ours = tavrix::FormatGeneral(v, Digits, MinExp, Sep);
  if (v == 0) {
    if (ours != "0") Mismatch("FormatGeneral", v, Digits, MinExp, ours, "0");
    return;
  }
  // "-d.ddde+x" to P significant digits, and 30 more to see a tie.
  const std::string longer = Print("%.*Le", Digits - 1 + 30, v);
  const std::size_t e = longer.find('e');
  if (NearTie(std::string_view(longer).substr(e - 30, 30))) return;
  const std::string sci = Print("%.*Le", Digits - 1, v);
  const bool negative = sci[0] == '-';
  const std::size_t at = sci.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < at; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exp10 = std::atoi(sci.c_str() + at + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string ref = negative ? "-" : "";
  if (exp10 < -4 || exp10 >= Digits) {
    ref += digits[0];
    if (digits.size() > 1) ref += Sep + digits.substr(1);
    ref += 'E';
    if (exp10 < 0) ref += '-';
    std::string x = std::to_string(std::abs(exp10));
    const int minDigits = std::min(std::max(MinExp, 1), 12);
    if (static_cast<int>(x.size()) < minDigits) x.insert(0, minDigits - x.size(), '0');
    ref += x;
  } else if (exp10 >= 0) {
    const std::size_t whole = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= whole) {
      ref += digits + std::string(whole - digits.size(), '0');
    } else {
      ref += digits.substr(0, whole) + Sep + digits.substr(whole);
    }
  } else {
    ref += "0";
    ref += Sep;
    ref += std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  }
  if (ours != ref) Mismatch("FormatGeneral", v, Digits, MinExp, ours, ref);
}

void CheckFloatWidth(long double v, int Width, char Sep) {
  const std::string ours = tavrix::FormatFloatWidth(Width, v, Sep);
  if (!std::isfinite(v)) return;
  long double back = 0;
  try {
    back = tavrix::StrToExtended(ours, Sep);
  } catch (const tavrix::ConvertError&) {
    Mismatch("FormatFloatWidth (not a number)", v, Width, 0, ours, "a number");
  }
  // Half a unit of the coarser of the last digit written and the last of
  // Width - 1 significant digits (99999.4 is written 99999.0).
  const std::size_t sep = ours.find(Sep), e = ours.find('E');
  const std::size_t mantissaEnd = e == std::string::npos ? ours.size() : e;
  int lastDigit =
      sep == std::string::npos || sep > mantissaEnd ? 0 : -static_cast<int>(mantissaEnd - sep - 1);
  if (e != std::string::npos) lastDigit += std::atoi(ours.c_str() + e + 1);
  if (v != 0) {
    const int significant =
        static_cast<int>(std::ceil(std::log10(std::fabs(v)))) - (std::max(Width, 2) - 1);
    lastDigit = std::max(lastDigit, significant);
  }
  const long double half = 0.5L * std::pow(10.0L, static_cast<long double>(lastDigit));
  // The reading back rounds once more, to a long double.
  const long double ulp = std::nextafter(std::fabs(back), HUGE_VALL) - std::fabs(back);
  if (!(std::fabs(back - v) <= half * (1 + 1e-15L) + 2 * ulp))
    Mismatch("FormatFloatWidth (too far)", v, Width, 0, ours, "within half a unit");
  if (static_cast<int>(ours.size()) > 2 * std::max(Width, 2) + 8)
    Mismatch("FormatFloatWidth (too long)", v, Width, 0, ours, "a short text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  const std::uint8_t selector = Data[0];
  const int a = Data[1], b = Data[2];
  const char sep = selector & 1 ? ',' : '.';
  long double v = 0;
  if (selector & 2) {  // a double, as the writers mostly pass
    double d = 0;
    std::memcpy(&d, Data + 3, std::min<std::size_t>(Size - 3, sizeof d));
    v = d;
  } else {
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, Data + 3, std::min<std::size_t>(Size - 3, 10));
    // Only the encodings arithmetic produces: the explicit integer bit set
    // exactly when the exponent is not zero (no unnormals or pseudo-denormals).
    const bool normal = (bytes[8] | (bytes[9] & 0x7F)) != 0;
    bytes[7] = normal ? (bytes[7] | 0x80) : (bytes[7] & 0x7F);
    std::memcpy(&v, bytes, sizeof v);
  }
  switch ((selector >> 2) % 3) {
    case 0:
      if (std::isfinite(v)) CheckFixed(v, a % 40, b % 101, sep);
      break;
    case 1:
      if (std::isfinite(v)) CheckGeneral(v, 1 + a % 36, b % 8, sep);
      break;
    default:
      CheckFloatWidth(v, 2 + a % 36, sep);
      break;
  }
  return 0;
}
