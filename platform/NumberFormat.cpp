// Number to text: the fixed, general and width forms of the writers and the
// statistics files, rounded exactly with ties away from zero.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ExactDecimal.h"
#include "platform/NumberText.h"

namespace tavrix {

namespace {

using detail::DecimalDigits;
using detail::Operand;
using detail::RoundSignificant;
using detail::ScaleAndRound;

// Significant digits of the general forms and decimals of the fixed form are
// taken in these ranges; a long double carries about 19 significant digits.
constexpr int kMaxDigits = 36;
constexpr int kMaxDecimals = 100;

// Infinities and NaN, which no file should hold, are written as words rather
// than as digits that could pass for a number.
bool AppendNonFinite(std::string& Out, const Operand& x) {
  if (x.kind == Operand::Kind::NaN) {
    Out += "NAN";
  } else if (x.kind == Operand::Kind::Infinite) {
    Out += x.Negative ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

void AppendExponent(std::string& Out, int Exp10, int MinDigits) {
  if (Exp10 < 0) Out += '-';
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, Exp10 < 0 ? -Exp10 : Exp10);
  const int length = static_cast<int>(r.ptr - buf);
  const int minDigits = std::clamp(MinDigits, 1, 12);
  if (length < minDigits) Out.append(static_cast<std::size_t>(minDigits - length), '0');
  Out.append(buf, r.ptr);
}

// Scientific form of P significant Digits: the first digit, the separator and
// the further digits if any, E, the exponent.
void AppendScientific(std::string& Out, const DecimalDigits& Digits, int Exp10, int MinExpDigits,
                      char Sep) {
  const std::size_t n = Digits.SignificantSize();
  Out += Digits[0];
  if (n > 1) {
    Out += Sep;
    Out.append(Digits.data() + 1, n - 1);
  }
  Out += 'E';
  AppendExponent(Out, Exp10, MinExpDigits);
}

// Digits of round(|Value| * 10^Decimals) as a fixed-point number with all
// its decimals, right-aligned in at least Width characters; written in one
// piece, as the ANG writer calls this three times per pixel.
void AppendFixedDigits(std::string& Out, bool Negative, const DecimalDigits& Digits, int Decimals,
                       char Sep, int Width) {
  const auto decimals = static_cast<std::size_t>(Decimals);
  const std::size_t n = Digits.size();
  const std::size_t integerDigits = n > decimals ? n - decimals : 1;
  const std::size_t length = (Negative ? 1 : 0) + integerDigits + (decimals > 0 ? decimals + 1 : 0);
  const std::size_t pad =
      Width > 0 && length < static_cast<std::size_t>(Width) ? Width - length : 0;
  const std::size_t start = Out.size();
  Out.resize(start + pad + length);
  char* p = std::fill_n(Out.data() + start, pad, ' ');
  if (Negative) *p++ = '-';
  if (n > decimals) {
    p = std::copy_n(Digits.data(), n - decimals, p);
  } else {
    *p++ = '0';
  }
  if (decimals == 0) return;
  *p++ = Sep;
  if (n < decimals) {
    p = std::fill_n(p, decimals - n, '0');
    std::copy_n(Digits.data(), n, p);
  } else {
    std::copy_n(Digits.data() + n - decimals, decimals, p);
  }
}

void PadFrom(std::string& Out, std::size_t Start, int Width) {
  const std::size_t length = Out.size() - Start;
  if (Width > 0 && length < static_cast<std::size_t>(Width)) {
    Out.insert(Start, static_cast<std::size_t>(Width) - length, ' ');
  }
}

// The general form of the values the statistics files hold, the hot loop of
// their writing: at most 17 significant digits of a value of at most 64
// significant bits that shows in fixed notation. The same rounding and the
// same decision as the general path below, with the digits kept in 64 bits.
// False, appending nothing, for anything else.
bool AppendGeneralFixed(std::string& Out, const Operand& x, int P, char Sep) {
  if (!x.Fits64 || P > 17) return false;
  // 2^(Bits-1) <= |Value| < 2^Bits: the decimal exponent is this or one more.
  int exp10 = static_cast<int>(std::floor((x.Bits - 1) * 0.30102999566398119521));
  detail::u128 q;
  if (!detail::ScaleAndRoundExactly(x.m, x.e, P - 1 - exp10, q)) return false;
  if (q >= detail::kPow10[P]) {
    ++exp10;
    if (!detail::ScaleAndRoundExactly(x.m, x.e, P - 1 - exp10, q)) return false;
    if (q >= detail::kPow10[P]) {  // rounded up to the next power of ten
      ++exp10;
      q = detail::kPow10[P - 1];
    }
  }
  if (exp10 < -4 || exp10 >= P) return false;
  // q has exactly P digits, written two at a time; trailing zeros go.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::uint64_t v = static_cast<std::uint64_t>(q);
  char digits[20];
  int k = P;
  for (; k >= 2; k -= 2, v /= 100) std::memcpy(digits + k - 2, kPairs + 2 * (v % 100), 2);
  if (k == 1) digits[0] = static_cast<char>('0' + v);
  int n = P;
  while (n > 1 && digits[n - 1] == '0') --n;
  char text[48];
  char* t = text;
  if (x.Negative) *t++ = '-';
  if (exp10 >= 0) {
    const int integerDigits = exp10 + 1;
    if (n <= integerDigits) {
      t = std::copy_n(digits, n, t);
      t = std::fill_n(t, integerDigits - n, '0');
    } else {
      t = std::copy_n(digits, integerDigits, t);
      *t++ = Sep;
      t = std::copy_n(digits + integerDigits, n - integerDigits, t);
    }
  } else {
    *t++ = '0';
    *t++ = Sep;
    t = std::fill_n(t, -exp10 - 1, '0');
    t = std::copy_n(digits, n, t);
  }
  Out.append(text, static_cast<std::size_t>(t - text));
  return true;
}

}  // namespace

void AppendGeneral(std::string& Out, long double Value, int Digits, int MinExpDigits,
                   char DecimalSeparator) {
  const Operand x(Value);
  if (AppendNonFinite(Out, x)) return;
  if (x.IsZero()) {  // -0 included
    Out += '0';
    return;
  }
  const int P = std::clamp(Digits, 1, kMaxDigits);
  if (AppendGeneralFixed(Out, x, P, DecimalSeparator)) return;
  DecimalDigits digits;
  int exp10;
  RoundSignificant(x, P, digits, exp10);
  if (x.Negative) Out += '-';
  // Decided on the rounded value: 0.000099999999999999999 is written 0.0001.
  if (exp10 < -4 || exp10 >= P) {
    AppendScientific(Out, digits, exp10, MinExpDigits, DecimalSeparator);
    return;
  }
  const std::size_t n = digits.SignificantSize();
  if (exp10 >= 0) {
    const auto integerDigits = static_cast<std::size_t>(exp10) + 1;
    if (n <= integerDigits) {
      Out.append(digits.data(), n);
      Out.append(integerDigits - n, '0');
    } else {
      Out.append(digits.data(), integerDigits);
      Out += DecimalSeparator;
      Out.append(digits.data() + integerDigits, n - integerDigits);
    }
  } else {
    Out += '0';
    Out += DecimalSeparator;
    Out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    Out.append(digits.data(), n);
  }
}

std::string FormatGeneral(long double Value, int Digits, int MinExpDigits, char DecimalSeparator) {
  std::string out;
  AppendGeneral(out, Value, Digits, MinExpDigits, DecimalSeparator);
  return out;
}

void AppendFloatWidth(std::string& Out, int Width, long double Value, char DecimalSeparator) {
  const Operand x(Value);
  if (AppendNonFinite(Out, x)) return;
  const int W = std::clamp(Width, 2, kMaxDigits + 1);
  const int P = W - 1;  // significant digits
  // The decimals follow the size of |Value| before rounding: Width-2 below
  // 10, Width-3 from 10, Width-4 from 100, Width-5 from 1000. A rounding that
  // carries into the next size keeps them all (9.99996 gives 10.0000 with
  // Width 6); only the switch to scientific form looks at the rounded value.
  const long double a = std::fabs(Value);
  const int integerDigits = a < 10 ? 1 : a < 100 ? 2 : a < 1000 ? 3 : 4;
  const int decimals = std::max(0, P - integerDigits);
  DecimalDigits digits;
  // Below 10^min(3, P) the last decimal is never finer than the last
  // significant digit, so rounding at the last decimal is the coarser of the
  // two; from there up the last significant digit is.
  if (integerDigits <= std::min(3, P)) {
    if (x.IsZero()) {
      digits.SetInteger(0);
    } else {
      ScaleAndRound(x, decimals, digits);
    }
    if (static_cast<int>(digits.size()) - decimals <= P) {
      AppendFixedDigits(Out, x.Negative && !digits.IsZero(), digits, decimals, DecimalSeparator, 0);
      return;
    }
    // Carried to 10^P (999.6 with Width 4): the same rounding as below, which
    // writes it in scientific form.
  }
  int exp10;
  RoundSignificant(x, P, digits, exp10);
  if (x.Negative) Out += '-';
  if (exp10 >= P) {  // more integer digits than Width-1, after rounding
    AppendScientific(Out, digits, exp10, decimals, DecimalSeparator);
    return;
  }
  const auto integerPart = static_cast<std::size_t>(exp10) + 1;
  Out.append(digits.data(), integerPart);
  if (decimals == 0) return;
  Out += DecimalSeparator;
  // Rounded at the last significant digit, which is never finer than the last
  // decimal here: the decimals it leaves out are zeros (9999.96 -> 10000.0).
  const std::size_t shown = digits.size() - integerPart;
  Out.append(digits.data() + integerPart, shown);
  Out.append(static_cast<std::size_t>(decimals) - shown, '0');
}

std::string FormatFloatWidth(int Width, long double Value, char DecimalSeparator) {
  std::string out;
  AppendFloatWidth(out, Width, Value, DecimalSeparator);
  return out;
}

void AppendFixed(std::string& Out, long double Value, int Width, int Decimals,
                 char DecimalSeparator) {
  const Operand x(Value);
  const std::size_t start = Out.size();
  if (AppendNonFinite(Out, x)) {
    PadFrom(Out, start, Width);
    return;
  }
  const int decimals = std::clamp(Decimals, 0, kMaxDecimals);
  DecimalDigits digits;
  if (x.IsZero()) {
    digits.SetInteger(0);
  } else {
    ScaleAndRound(x, decimals, digits);
  }
  AppendFixedDigits(Out, x.Negative && !digits.IsZero(), digits, decimals, DecimalSeparator, Width);
}

std::string FormatFixed(long double Value, int Width, int Decimals, char DecimalSeparator) {
  std::string out;
  AppendFixed(out, Value, Width, Decimals, DecimalSeparator);
  return out;
}

void AppendGeneralWidth(std::string& Out, long double Value, int Width, int Precision,
                        char DecimalSeparator) {
  const std::size_t start = Out.size();
  AppendGeneral(Out, Value, Precision, 3, DecimalSeparator);
  PadFrom(Out, start, Width);
}

std::string FormatGeneralWidth(long double Value, int Width, int Precision, char DecimalSeparator) {
  std::string out;
  AppendGeneralWidth(out, Value, Width, Precision, DecimalSeparator);
  return out;
}

void AppendInt(std::string& Out, std::int64_t Value, int Width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  const auto length = static_cast<std::size_t>(r.ptr - buf);
  if (Width > 0 && length < static_cast<std::size_t>(Width)) {
    Out.append(static_cast<std::size_t>(Width) - length, ' ');
  }
  Out.append(buf, length);
}

std::string FormatInt(std::int64_t Value, int Width) {
  std::string out;
  AppendInt(out, Value, Width);
  return out;
}

std::string PadLeft(std::string_view Text, int Width) {
  std::string out;
  if (Width > 0 && Text.size() < static_cast<std::size_t>(Width)) {
    out.assign(static_cast<std::size_t>(Width) - Text.size(), ' ');
  }
  out += Text;
  return out;
}

}  // namespace tavrix
