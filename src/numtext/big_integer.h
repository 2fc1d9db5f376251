#pragma once
// Exact unsigned integer arithmetic of up to 1280 bits, constexpr throughout: the compiler builds
// the formatter's tables with it, and the exact digit path works with it at run time.

#include <bit>
#include <compare>
#include <cstdint>

namespace quillon {

__extension__ typedef unsigned __int128 uint128;

// Room for 2m x 10^335 (the smallest values scaled up to twelve digits, 1167 bits) and for
// 2^1150, the numerator of the reciprocal powers of ten.
class BigInteger {
 public:
  constexpr explicit BigInteger(std::uint64_t value) noexcept
      : limbs_{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)} {
    trim();
  }

  constexpr int bit_length() const noexcept {
    return used_ == 0 ? 0 : 32 * (used_ - 1) + static_cast<int>(std::bit_width(limbs_[used_ - 1]));
  }
  constexpr std::uint64_t low64() const noexcept {
    return limbs_[0] | std::uint64_t{limbs_[1]} << 32;
  }
  constexpr uint128 low128() const noexcept {
    return low64() | uint128{limbs_[2] | std::uint64_t{limbs_[3]} << 32} << 64;
  }

  constexpr void multiply(std::uint32_t factor) noexcept {
    std::uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
      carry += std::uint64_t{limbs_[i]} * factor;
      limbs_[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) limbs_[used_++] = static_cast<std::uint32_t>(carry);
  }

  // Floor division; returns the remainder.
  constexpr std::uint32_t divide(std::uint32_t divisor) noexcept {
    std::uint64_t rest = 0;
    for (int i = used_ - 1; i >= 0; --i) {
      rest = rest << 32 | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(rest / divisor);
      rest %= divisor;
    }
    trim();
    return static_cast<std::uint32_t>(rest);
  }

  constexpr void shift_left(int count) noexcept {
    if (used_ == 0) return;
    const int whole = count / 32;
    const int bits = count % 32;
    const std::uint32_t spill = bits == 0 ? 0 : limbs_[used_ - 1] >> (32 - bits);
    for (int i = used_ - 1; i >= 0; --i) {
      const std::uint32_t carried = bits == 0 || i == 0 ? 0 : limbs_[i - 1] >> (32 - bits);
      limbs_[i + whole] = limbs_[i] << bits | carried;
    }
    for (int i = 0; i < whole; ++i) limbs_[i] = 0;
    limbs_[used_ + whole] = spill;
    used_ += whole + 1;
    trim();
  }

  // Floor division by 2^count; returns whether a one bit was shifted out.
  constexpr bool shift_right(int count) noexcept {
    const int whole = count / 32;
    const int bits = count % 32;
    if (whole >= used_) {
      const bool dropped = used_ != 0;
      *this = BigInteger(0);
      return dropped;
    }
    bool dropped = bits != 0 && (limbs_[whole] & ((std::uint32_t{1} << bits) - 1)) != 0;
    for (int i = 0; i < whole; ++i) dropped = dropped || limbs_[i] != 0;
    for (int i = 0; i + whole < used_; ++i) {
      const bool top = i + whole + 1 >= used_;
      const std::uint32_t carried = bits == 0 || top ? 0 : limbs_[i + whole + 1] << (32 - bits);
      limbs_[i] = limbs_[i + whole] >> bits | carried;
    }
    for (int i = used_ - whole; i < used_; ++i) limbs_[i] = 0;
    used_ -= whole;
    trim();
    return dropped;
  }

  friend constexpr std::strong_ordering operator<=>(const BigInteger& a,
                                                    const BigInteger& b) noexcept {
    if (a.used_ != b.used_) return a.used_ <=> b.used_;
    for (int i = a.used_ - 1; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }
  friend constexpr bool operator==(const BigInteger& a, const BigInteger& b) noexcept {
    return (a <=> b) == 0;
  }

 private:
  constexpr void trim() noexcept {
    while (used_ > 0 && limbs_[used_ - 1] == 0) --used_;
  }

  static constexpr int capacity = 40;
  std::uint32_t limbs_[capacity] = {};  // least significant first; zero from used_ on
  int used_ = 2;
};

inline constexpr std::uint32_t small_powers_of_ten[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

constexpr void multiply_by_power_of_ten(BigInteger& x, int k) noexcept {
  for (; k >= 9; k -= 9) x.multiply(small_powers_of_ten[9]);
  x.multiply(small_powers_of_ten[k]);
}

// Floor division by 10^k; returns whether it left a remainder.
constexpr bool divide_by_power_of_ten(BigInteger& x, int k) noexcept {
  bool rest = false;
  for (; k >= 9; k -= 9) rest = x.divide(small_powers_of_ten[9]) != 0 || rest;
  return x.divide(small_powers_of_ten[k]) != 0 || rest;
}

}  // namespace quillon
