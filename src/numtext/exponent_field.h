#pragma once
// The 20-character exponent-form field of a binary64 value: ␣␣0.d1...d12D+EE, with three exponent
// digits in place of the letter D for |E| >= 100, and Infinity and NaN spelled out.
//
// The common case is inline here, so that the record writer lays out every field without a call;
// its tables and the rare cases are in exponent_field.cpp.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "numtext/twelve_digits.h"

namespace quillon {

inline constexpr std::size_t field_width = 20;

// The exponent part of a field for every E a field can show, from -323 (the least subnormal is
// 0.494065645841 x 10^-323) to 309: "D-99" ... "D+99", and the sign with three digits beyond.
inline constexpr int min_field_exponent = -323;
inline constexpr int max_field_exponent = 309;
using ExponentTexts = std::array<std::array<char, 4>, max_field_exponent - min_field_exponent + 1>;
extern const ExponentTexts exponent_texts;

// The four digits of every x < 10^4, as four bytes: a field's twelve digits are three of them.
using DigitQuads = std::array<std::array<char, 4>, 10000>;
extern const DigitQuads digit_quads;

// The field of every value that leaves the inline common case: zeros, subnormals, infinities and
// NaNs, the values whose rounding the first digit path cannot decide, and those whose rounding
// carries into a new decade.
void format_rare_field(std::uint64_t bits, char* out) noexcept;

// The twelve digits after the sign and "0.".
inline void lay_out_digits(std::uint64_t digits, char* out) noexcept {
  const std::uint64_t high = digits / 100'000'000;
  const std::uint64_t low = digits % 100'000'000;
  std::memcpy(out + 4, &digit_quads[high], 4);
  std::memcpy(out + 8, &digit_quads[low / 10'000], 4);
  std::memcpy(out + 12, &digit_quads[low % 10'000], 4);
}

inline void lay_out_exponent(int exponent, char* out) noexcept {
  std::memcpy(out + 16, &exponent_texts[static_cast<std::size_t>(exponent - min_field_exponent)],
              4);
}

// Writes exactly field_width bytes at `out`. The digits are those of the exact stored value,
// rounded to nearest with ties to even, whatever floating-point modes the process runs in.
inline void format_exponent_field(double x, char* out) noexcept {
  constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude = bits & ~sign_bit;
  if ((magnitude >> 52) - 1 >= 0x7FE) [[unlikely]] {  // zero, subnormal, infinity or NaN
    format_rare_field(bits, out);
    return;
  }
  const std::optional<FirstDigits> first = first_digits(magnitude);
  if (!first || first->n == 1'000'000'000'000) [[unlikely]] {
    format_rare_field(bits, out);
    return;
  }
  std::memcpy(out, (bits & sign_bit) != 0 ? " -0." : "  0.", 4);
  lay_out_digits(first->n, out);
  lay_out_exponent(first->choice->exponent, out);
}

}  // namespace quillon
