// The exact decimal scaling behind the number texts: internal to
// platform/NumberFormat.cpp and platform/ExactDecimal.cpp.
//
// Every form comes down to one step: the digits of a positive value times a
// power of ten, rounded to an integer with exact ties away from zero. printf
// cannot do it (it rounds ties to even), and scaling in floating point would
// round twice. The value m * 2^e is scaled exactly in 128-bit integers, which
// covers every number the files hold, fast; the rest (beyond about 10^38,
// below about 10^-19, or very many digits) is scaled in big integers.
//
// The common case (a value that the files hold, scaled by a power of ten
// that fits 128 bits) is inline here, so that the writers' hot loops pay no
// call for it; the big-integer case is out of line.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace tavrix::detail {

using u128 = unsigned __int128;

constexpr std::array<u128, 39> MakePowersOfTen() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}
inline constexpr std::array<u128, 39> kPow10 = MakePowersOfTen();

inline constexpr bool kX87Extended = std::numeric_limits<long double>::digits == 64 &&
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

// False when an intermediate does not fit 128 bits.
inline bool ScaleAndRoundExactly(std::uint64_t m, int e, int j, u128& q) {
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
void ScaleAndRoundBig(const Operand& x, int j, DecimalDigits& Digits);

// Digits of round(x * 10^j), ties away from zero.
inline void ScaleAndRound(const Operand& x, int j, DecimalDigits& Digits) {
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
inline void RoundSignificant(const Operand& x, int P, DecimalDigits& Digits, int& Exp10) {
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

}  // namespace tavrix::detail
