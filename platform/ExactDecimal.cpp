#include "platform/ExactDecimal.h"

#include <vector>

namespace tavrix::detail {

namespace {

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

}  // namespace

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

}  // namespace tavrix::detail
