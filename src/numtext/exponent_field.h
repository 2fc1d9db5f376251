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
extern const std::array<std::array<char, 4>, max_field_exponent - min_field_exponent + 1>
    exponent_texts;

// The four digits of every x < 10^4, as four bytes: a field's twelve digits are three of them.
extern const std::array<std::array<char, 4>, 10000> digit_quads;

// The field of a zero, an infinity or a NaN (bits with the sign bit, as given).
void format_special_field(std::uint64_t bits, char* out) noexcept;

// The field of a subnormal, or of a value whose rounding the first digit path cannot decide.
void format_by_other_paths(std::uint64_t bits, char* out) noexcept;

// The field after its sign and "0.", from its digits.
inline void lay_out_digits(const TwelveDigits& d, char* out) noexcept {
  const std::uint64_t high = d.digits / 100'000'000;
  const std::uint64_t low = d.digits % 100'000'000;
  std::memcpy(out + 4, &digit_quads[high], 4);
  std::memcpy(out + 8, &digit_quads[low / 10'000], 4);
  std::memcpy(out + 12, &digit_quads[low % 10'000], 4);
  std::memcpy(out + 16, &exponent_texts[static_cast<std::size_t>(d.exponent - min_field_exponent)],
              4);
}

// Writes exactly field_width bytes at `out`. The digits are those of the exact stored value,
// rounded to nearest with ties to even, whatever floating-point modes the process runs in.
inline void format_exponent_field(double x, char* out) noexcept {
  constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
  constexpr std::uint64_t infinity_bits = std::uint64_t{0x7FF} << 52;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude = bits & ~sign_bit;
  if (magnitude - 1 >= infinity_bits - 1) [[unlikely]] {  // zero, an infinity or a NaN
    format_special_field(bits, out);
    return;
  }
  const std::optional<TwelveDigits> first = twelve_digits_first(magnitude);
  if (!first) [[unlikely]] {
    format_by_other_paths(bits, out);
    return;
  }
  std::memcpy(out, (bits & sign_bit) != 0 ? " -0." : "  0.", 4);
  lay_out_digits(*first, out);
}

}  // namespace quillon
