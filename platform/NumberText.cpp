#include "platform/NumberText.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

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

// ------------------------------------------------------------- formatting
//
// Every form comes down to one step: the digits of a positive value times a
// power of ten, rounded to an integer with exact ties away from zero. printf
// cannot do it (it rounds ties to even), and scaling in floating point would
// round twice. The value m * 2^e is scaled exactly in 128-bit integers, which
// covers every number the files hold, fast; the rest (beyond about 10^38,
// below about 10^-19, or very many digits) is scaled in big integers.

using u128 = unsigned __int128;

// Significant digits of the general forms and decimals of the fixed form are
// taken in these ranges; a long double carries about 19 significant digits.
constexpr int kMaxDigits = 36;
constexpr int kMaxDecimals = 100;

constexpr std::array<u128, 39> MakePowersOfTen() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}
constexpr std::array<u128, 39> kPow10 = MakePowersOfTen();

constexpr bool kX87Extended = std::numeric_limits<long double>::digits == 64 &&
                              std::numeric_limits<long double>::max_exponent == 16384 &&
                              std::endian::native == std::endian::little;

// A value taken apart: its sign, its kind, and for a finite nonzero value the
// exact binary form of its magnitude, Significand * 2^e with the significand
// odd. m is the significand when it fits 64 bits (always for the x87 80-bit
// format and for a long double that is a double), and Bits places the
// magnitude: 2^(Bits-1) <= |Value| < 2^Bits. Read from the bits, so that the
// hot loops spend no x87 comparisons on sign and kind.
struct Operand {
  enum class Kind { Zero, Finite, Infinite, NaN };
  static constexpr int kLimbs = (std::numeric_limits<long double>::digits + 31) / 32;

  Kind kind = Kind::Zero;
  bool Negative = false;
  std::array<std::uint32_t, kLimbs> Significand{};  // least significant first
  std::uint64_t m = 0;
  bool Fits64 = false;
  int e = 0;
  int Bits = 0;

  explicit Operand(long double v) {
    if constexpr (kX87Extended) {
      // 64-bit significand with an explicit integer bit, then the sign and a
      // 15-bit biased exponent.
      std::uint16_t signExp;
      std::memcpy(&m, &v, sizeof m);
      std::memcpy(&signExp, reinterpret_cast<const unsigned char*>(&v) + 8, sizeof signExp);
      Negative = (signExp & 0x8000) != 0;
      const int field = signExp & 0x7FFF;
      if (field == 0x7FFF) {
        kind = (m << 1) == 0 ? Kind::Infinite : Kind::NaN;
        return;
      }
      if (m == 0) return;  // zero
      kind = Kind::Finite;
      e = (field == 0 ? 1 : field) - 16383 - 63;
      const int zeros = std::countr_zero(m);
      m >>= zeros;
      e += zeros;
      Fits64 = true;
      Significand[0] = static_cast<std::uint32_t>(m);
      Significand[1] = static_cast<std::uint32_t>(m >> 32);
      Bits = e + std::bit_width(m);
    } else {
      Negative = std::signbit(v);
      if (std::isnan(v)) {
        kind = Kind::NaN;
        return;
      }
      if (std::isinf(v)) {
        kind = Kind::Infinite;
        return;
      }
      if (v == 0) return;
      kind = Kind::Finite;
      // Any binary format: the significand 32 bits at a time, exactly.
      int b;
      long double f = std::frexp(std::fabs(v), &b);  // in [0.5, 1)
      for (int k = kLimbs - 1; k >= 0; --k) {
        f = std::ldexp(f, 32);
        const auto limb = static_cast<std::uint32_t>(f);
        f -= limb;
        Significand[k] = limb;
      }
      e = b - 32 * kLimbs;
      Bits = b;
      while (Significand[0] == 0) {
        std::copy(Significand.begin() + 1, Significand.end(), Significand.begin());
        Significand.back() = 0;
        e += 32;
      }
      const int zeros = std::countr_zero(Significand[0]);
      if (zeros > 0) {
        for (int k = 0; k < kLimbs; ++k) {
          const std::uint32_t next = k + 1 < kLimbs ? Significand[k + 1] : 0;
          Significand[k] = (Significand[k] >> zeros) | (next << (32 - zeros));
        }
        e += zeros;
      }
      Fits64 = std::all_of(Significand.begin() + std::min(kLimbs, 2), Significand.end(),
                           [](std::uint32_t limb) { return limb == 0; });
      if (Fits64) {
        m = Significand[0];
        if (kLimbs > 1) m |= std::uint64_t{Significand[1]} << 32;
      }
    }
  }

  bool IsZero() const { return kind == Kind::Zero; }
};

// An unsigned integer of any size, for the values beyond the 128-bit path
// (a long double reaches 2^16384). Only what exact scaling needs.
class BigInt {
 public:
  template <std::size_t N>
  explicit BigInt(const std::array<std::uint32_t, N>& Limbs) : fLimbs(Limbs.begin(), Limbs.end()) {
    Trim();
  }

  bool IsZero() const { return fLimbs.empty(); }

  void MulSmall(std::uint32_t Factor) {
    std::uint64_t carry = 0;
    for (auto& limb : fLimbs) {
      const std::uint64_t t = std::uint64_t{limb} * Factor + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) fLimbs.push_back(static_cast<std::uint32_t>(carry));
  }

  void MulPow10(int k) {
    for (; k >= 9; k -= 9) MulSmall(1'000'000'000);
    if (k > 0) MulSmall(static_cast<std::uint32_t>(kPow10[k]));
  }

  void ShiftLeft(int n) {
    if (IsZero() || n <= 0) return;
    const int bits = n % 32;
    if (bits != 0) {
      std::uint32_t carry = 0;
      for (auto& limb : fLimbs) {
        const std::uint32_t next = limb >> (32 - bits);
        limb = (limb << bits) | carry;
        carry = next;
      }
      if (carry != 0) fLimbs.push_back(carry);
    }
    fLimbs.insert(fLimbs.begin(), static_cast<std::size_t>(n / 32), 0);
  }

  // Shifts right by n bits and returns the highest bit shifted out, which
  // says whether the dropped part was at least one half.
  bool ShiftRight(int n) {
    if (n <= 0) return false;
    const auto highestOut = static_cast<std::size_t>(n - 1);
    const bool half = highestOut / 32 < fLimbs.size() &&
                      ((fLimbs[highestOut / 32] >> (highestOut % 32)) & 1) != 0;
    const auto words = static_cast<std::size_t>(n / 32);
    if (words >= fLimbs.size()) {
      fLimbs.clear();
      return half;
    }
    fLimbs.erase(fLimbs.begin(), fLimbs.begin() + static_cast<std::ptrdiff_t>(words));
    const int bits = n % 32;
    if (bits != 0) {
      for (std::size_t k = 0; k < fLimbs.size(); ++k) {
        const std::uint32_t next = k + 1 < fLimbs.size() ? fLimbs[k + 1] : 0;
        fLimbs[k] = (fLimbs[k] >> bits) | (next << (32 - bits));
      }
    }
    Trim();
    return half;
  }

  // Divides in place and returns the remainder.
  std::uint32_t DivSmall(std::uint32_t Divisor) {
    std::uint64_t rest = 0;
    for (std::size_t k = fLimbs.size(); k-- > 0;) {
      const std::uint64_t current = (rest << 32) | fLimbs[k];
      fLimbs[k] = static_cast<std::uint32_t>(current / Divisor);
      rest = current % Divisor;
    }
    Trim();
    return static_cast<std::uint32_t>(rest);
  }

  void Increment() {
    for (auto& limb : fLimbs) {
      if (++limb != 0) return;
    }
    fLimbs.push_back(1);
  }

  bool ToU128(u128& q) const {
    if (fLimbs.size() > 4) return false;
    q = 0;
    for (std::size_t k = fLimbs.size(); k-- > 0;) q = (q << 32) | fLimbs[k];
    return true;
  }

  // The decimal digits; leaves the number zero.
  std::string TakeDecimal() {
    std::vector<std::uint32_t> chunks;  // nine digits each, least significant first
    while (!IsZero()) chunks.push_back(DivSmall(1'000'000'000));
    std::string text = chunks.empty() ? std::string(1, '0') : std::to_string(chunks.back());
    for (std::size_t k = chunks.size() - (chunks.empty() ? 0 : 1); k-- > 0;) {
      char nine[9];
      std::uint32_t v = chunks[k];
      for (int d = 8; d >= 0; --d, v /= 10) nine[d] = static_cast<char>('0' + v % 10);
      text.append(nine, sizeof nine);
    }
    return text;
  }

 private:
  void Trim() {
    while (!fLimbs.empty() && fLimbs.back() == 0) fLimbs.pop_back();
  }

  std::vector<std::uint32_t> fLimbs;
};

// Decimal digits of a non-negative integer, most significant first, without
// leading zeros ("0" for zero). Short results live in the object itself.
class DecimalDigits {
 public:
  DecimalDigits() = default;
  DecimalDigits(const DecimalDigits&) = delete;
  DecimalDigits& operator=(const DecimalDigits&) = delete;

  std::size_t size() const { return fSize; }
  const char* data() const { return fData; }
  char operator[](std::size_t k) const { return fData[k]; }
  bool IsZero() const { return fSize == 1 && fData[0] == '0'; }
  // Keeps the first n digits.
  void Shorten(std::size_t n) { fSize = n; }
  // Digits without trailing zeros (at least one).
  std::size_t SignificantSize() const {
    std::size_t n = fSize;
    while (n > 1 && fData[n - 1] == '0') --n;
    return n;
  }

  void SetInteger(u128 q) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const end = fSmall + sizeof fSmall;
    char* p = end;
    constexpr std::uint64_t kTen19 = 10'000'000'000'000'000'000ull;
    while (q > std::numeric_limits<std::uint64_t>::max()) {
      const u128 high = q / kTen19;
      std::uint64_t low = static_cast<std::uint64_t>(q - high * kTen19);
      for (int k = 0; k < 19; ++k, low /= 10) *--p = static_cast<char>('0' + low % 10);
      q = high;
    }
    std::uint64_t v = static_cast<std::uint64_t>(q);
    while (v >= 100) {
      const std::uint64_t pair = v % 100;
      v /= 100;
      *--p = kPairs[2 * pair + 1];
      *--p = kPairs[2 * pair];
    }
    if (v >= 10) {
      *--p = kPairs[2 * v + 1];
      *--p = kPairs[2 * v];
    } else {
      *--p = static_cast<char>('0' + v);
    }
    fData = p;
    fSize = static_cast<std::size_t>(end - p);
  }

  void SetText(std::string&& Text) {
    fBig = std::move(Text);
    fData = fBig.data();
    fSize = fBig.size();
  }

 private:
  char fSmall[40];  // 2^128 has 39 digits
  std::string fBig;
  const char* fData = fSmall;
  std::size_t fSize = 0;
};

// round(m * 2^e * 10^j) with ties away from zero, in exact integer arithmetic.
// False when an intermediate does not fit 128 bits.
bool ScaleAndRoundExactly(std::uint64_t m, int e, int j, u128& q) {
  if (j >= 0) {
    if (j >= static_cast<int>(kPow10.size())) return false;
    u128 num;
    if (j <= 19) {  // 10^j fits 64 bits: a plain 64 x 64 -> 128 product
      num = static_cast<u128>(m) * static_cast<std::uint64_t>(kPow10[j]);
    } else if (__builtin_mul_overflow(static_cast<u128>(m), kPow10[j], &num)) {
      return false;
    }
    if (e >= 0) {
      if (e >= 127 || (num >> (127 - e)) != 0) return false;
      q = num << e;
      return true;
    }
    const int s = -e;
    if (s >= 128) {  // num < 2^128: at most one half, and exactly one half only at 2^127
      q = (s == 128 && (num >> 127) != 0) ? 1 : 0;
      return true;
    }
    q = num >> s;
    const u128 rest = num & ((u128(1) << s) - 1);
    if (rest >= (u128(1) << (s - 1))) ++q;
    return true;
  }
  const int k = -j;
  if (k >= static_cast<int>(kPow10.size())) return false;
  u128 num = m;
  u128 den = kPow10[k];
  if (e >= 0) {
    if (e >= 64) return false;
    num <<= e;
  } else {
    const int s = -e;
    if (s >= 127 || (den >> (127 - s)) != 0) return false;
    den <<= s;
  }
  q = num / den;
  const u128 rest = num % den;
  if (rest >= den - rest) ++q;
  return true;
}

// The same for any size, in big integers.
void ScaleAndRoundBig(const Operand& x, int j, DecimalDigits& Digits) {
  BigInt n(x.Significand);
  bool up;
  if (j >= 0) {
    n.MulPow10(j);
    if (x.e >= 0) {
      n.ShiftLeft(x.e);
      up = false;
    } else {
      up = n.ShiftRight(-x.e);
    }
  } else {
    // Dividing by 2^s and then by 10^k: the binary fraction dropped first
    // cannot lift the remainder of the second to one half, which is an
    // integer, so the rounding depends on that remainder alone.
    if (x.e >= 0) {
      n.ShiftLeft(x.e);
    } else {
      n.ShiftRight(-x.e);
    }
    const int k = -j;
    const int top = (k - 1) % 9 + 1;  // the most significant dropped digits, divided last
    for (int done = 0; done < k - top; done += 9) n.DivSmall(1'000'000'000);
    const auto topDivisor = static_cast<std::uint32_t>(kPow10[top]);
    up = n.DivSmall(topDivisor) >= topDivisor / 2;
  }
  if (up) n.Increment();
  u128 q;
  if (n.ToU128(q)) {
    Digits.SetInteger(q);
  } else {
    Digits.SetText(n.TakeDecimal());
  }
}

// Digits of round(x * 10^j), ties away from zero.
void ScaleAndRound(const Operand& x, int j, DecimalDigits& Digits) {
  u128 q;
  if (x.Fits64 && ScaleAndRoundExactly(x.m, x.e, j, q)) {
    Digits.SetInteger(q);
  } else {
    ScaleAndRoundBig(x, j, Digits);
  }
}

// x rounded to P significant digits: exactly P digits, and Exp10 the
// decimal exponent of the rounded value (of its first digit). A rounding that
// carries into a new decade (9.9999996 -> 10.00000) counts in the new one.
void RoundSignificant(const Operand& x, int P, DecimalDigits& Digits, int& Exp10) {
  // Value lies in [2^(Bits-1), 2^Bits), so this is its decimal exponent or
  // one less; the digit count of the result tells which.
  Exp10 = static_cast<int>(std::floor((x.Bits - 1) * 0.30102999566398119521));
  const auto digits = static_cast<std::size_t>(P);
  ScaleAndRound(x, P - 1 - Exp10, Digits);
  if (Digits.size() < digits) {
    --Exp10;
    ScaleAndRound(x, P - 1 - Exp10, Digits);
  }
  if (Digits.size() > digits) {
    ++Exp10;
    ScaleAndRound(x, P - 1 - Exp10, Digits);
  }
  if (Digits.size() > digits) {  // carried: 10^P
    ++Exp10;
    Digits.Shorten(digits);
  }
}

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

// ------------------------------------------------------------------ locale

// The decimal separator that a locale name ("de_DE.UTF-8", "pt_BR@euro")
// stands for, for machines where that locale is not installed: a comma for the
// languages that write one, except in the regions of those languages that
// write a point.
char DecimalSeparatorOfLocaleName(std::string_view Name) {
  const std::size_t languageEnd = std::min(Name.find_first_of("_.@"), Name.size());
  std::string language(Name.substr(0, languageEnd));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view region;
  if (languageEnd < Name.size() && Name[languageEnd] == '_') {
    region = Name.substr(languageEnd + 1);
    region = region.substr(0, std::min(region.find_first_of(".@"), region.size()));
  }
  static constexpr std::string_view kCommaLanguages[] = {
      "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et",
      "eu", "fi", "fo", "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka",
      "kk", "ky", "lb", "lt", "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl",
      "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};
  static constexpr std::pair<std::string_view, std::string_view> kPointRegions[] = {
      {"de", "CH"}, {"de", "LI"}, {"it", "CH"}, {"es", "MX"}, {"es", "US"}, {"es", "PR"},
      {"es", "DO"}, {"es", "GT"}, {"es", "HN"}, {"es", "NI"}, {"es", "PA"}, {"es", "SV"}};
  if (std::find(std::begin(kCommaLanguages), std::end(kCommaLanguages), language) ==
      std::end(kCommaLanguages)) {
    return '.';
  }
  for (const auto& [lang, reg] : kPointRegions) {
    if (lang == language && reg == region) return '.';
  }
  return ',';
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

void AppendGeneral(std::string& Out, long double Value, int Digits, int MinExpDigits,
                   char DecimalSeparator) {
  const Operand x(Value);
  if (AppendNonFinite(Out, x)) return;
  if (x.IsZero()) {  // -0 included
    Out += '0';
    return;
  }
  const int P = std::clamp(Digits, 1, kMaxDigits);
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
  // Decimals by the number of integer digits: Width-2 below 10, Width-3 from
  // 10, Width-4 from 100, Width-5 from 1000. The size is that of |Value|, so
  // that a negative number has the digits of its magnitude.
  const auto decimalsFor = [W](int integerDigits) {
    return std::max(0, W - 1 - std::min(integerDigits, 4));
  };
  // Up to the limit the last decimal is never finer than the last
  // significant digit, so rounding at the last decimal is the coarser of the
  // two; from it up (1000 for Width 6 and more) the last significant digit is.
  const int smallIntegerDigits = std::min(3, P);
  const long double smallLimit = smallIntegerDigits == 3   ? 1000
                                 : smallIntegerDigits == 2 ? 100
                                                           : 10;
  const long double a = std::fabs(Value);
  bool carriedToLimit = false;
  DecimalDigits digits;
  if (a < smallLimit) {
    int decimals = decimalsFor(a < 10 ? 1 : a < 100 ? 2 : 3);
    if (x.IsZero()) {
      digits.SetInteger(0);
    } else {
      ScaleAndRound(x, decimals, digits);
    }
    const int integerDigits = std::max(1, static_cast<int>(digits.size()) - decimals);
    if (integerDigits <= smallIntegerDigits) {
      // A carry into the next size (9.99996 -> 10.0000) takes the decimals
      // of the rounded value, 10.000, which keeps Width-1 significant digits;
      // the carry left a power of ten, so the dropped decimals are zeros.
      const int fewer = decimals - decimalsFor(integerDigits);
      digits.Shorten(digits.size() - static_cast<std::size_t>(fewer));
      decimals -= fewer;
      AppendFixedDigits(Out, x.Negative && !digits.IsZero(), digits, decimals, DecimalSeparator, 0);
      return;
    }
    carriedToLimit = true;  // 999.996 became exactly 1000
  }
  int exp10;
  RoundSignificant(carriedToLimit ? Operand(smallLimit) : x, P, digits, exp10);
  if (x.Negative) Out += '-';
  if (exp10 >= P) {  // more integer digits than Width-1, after rounding
    AppendScientific(Out, digits, exp10, W - 5, DecimalSeparator);
    return;
  }
  const auto integerDigits = static_cast<std::size_t>(exp10) + 1;
  Out.append(digits.data(), integerDigits);
  const auto decimals = static_cast<std::size_t>(decimalsFor(exp10 + 1));
  if (decimals == 0) return;
  Out += DecimalSeparator;
  const std::size_t shown = digits.size() - integerDigits;  // never more than decimals
  Out.append(digits.data() + integerDigits, shown);
  Out.append(decimals - shown, '0');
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

char LocaleDecimalSeparator() {
  // The order of precedence of the C library: LC_ALL, LC_NUMERIC, LANG.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr) return '.';
  // Asked of a locale object of our own, so that nothing global changes.
  if (locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{})) {
    const char* radix = nl_langinfo_l(RADIXCHAR, locale);
    const char separator =
        (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : 0;
    freelocale(locale);
    if (separator != 0) return separator;
  }
  return DecimalSeparatorOfLocaleName(name);
}

}  // namespace tavrix
