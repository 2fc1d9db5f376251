#pragma once
// The twelve significant digits of a binary64 value, rounded to nearest with ties to even, found
// from the value's bits alone.

#include <cstdint>
#include <optional>

namespace quillon {

// The decimal form a field shows for a finite non-zero value: twelve digits
// (10^11 <= digits < 10^12) and the exponent E, the field reading 0.d1...d12 x 10^E.
struct TwelveDigits {
  std::uint64_t digits;
  int exponent;
  friend bool operator==(const TwelveDigits&, const TwelveDigits&) = default;
};

// The digits of the finite non-zero value whose bits are given (the sign bit is ignored).
TwelveDigits twelve_digits(std::uint64_t bits) noexcept;

// The two ways twelve_digits finds them. The quick one works with a 128-bit approximation of the
// power of ten and gives nothing when that cannot decide the rounding; the exact one then decides.
// Both are visible so that tests can hold them against each other.
std::optional<TwelveDigits> twelve_digits_quick(std::uint64_t bits) noexcept;
TwelveDigits twelve_digits_exact(std::uint64_t bits) noexcept;

// floor(p x log10(2)), for the binary exponents p of finite non-zero values, -1074 <= p <= 1023.
constexpr int floor_log10_pow2(int p) noexcept { return (p * 78913) >> 18; }

}  // namespace quillon
