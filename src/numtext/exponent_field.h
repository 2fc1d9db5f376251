#pragma once
// The 20-character exponent-form field of a binary64 value: ␣␣0.d1...d12D+EE.

#include <cstddef>

namespace quillon {

inline constexpr std::size_t field_width = 20;

// Writes exactly field_width bytes at `out`. The digits are those of the exact stored value,
// rounded to nearest with ties to even, whatever floating-point modes the process runs in.
void format_exponent_field(double x, char* out) noexcept;

}  // namespace quillon
