#pragma once
// The 20-character exponent-form field of a binary64 value: ␣␣0.d1...d12D+EE.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillon {

inline constexpr std::size_t field_width = 20;

// Writes exactly field_width bytes at `out`. The digits are those of the exact stored value,
// rounded to nearest with ties to even, whatever floating-point modes the process runs in.
void format_exponent_field(double x, char* out) noexcept;

// The decimal form a field shows for a finite non-zero value: twelve digits
// (10^11 <= digits < 10^12) and the exponent E, the field reading 0.d1...d12 x 10^E.
struct TwelveDigits {
  std::uint64_t digits;
  int exponent;
  friend bool operator==(const TwelveDigits&, const TwelveDigits&) = default;
};

// The two ways the field's digits are found, for the magnitude of the finite non-zero value whose
// bits are given (the sign bit is ignored). The quick one works with a 128-bit approximation of
// the power of ten and gives nothing when that cannot decide the rounding; the field then falls
// back on the exact one. Both are visible so that tests can hold them against each other.
std::optional<TwelveDigits> twelve_digits_quick(std::uint64_t bits) noexcept;
TwelveDigits twelve_digits_exact(std::uint64_t bits) noexcept;

}  // namespace quillon
