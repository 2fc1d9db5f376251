// The field's layout: the sign, "0.", the twelve digits, and the exponent, with the exponent
// letter D for |E| <= 99 and three digits in its place above that (Infinity and NaN spelled out).

#include "numtext/exponent_field.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "numtext/twelve_digits.h"

namespace quillon {
namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t infinity_bits = std::uint64_t{0x7FF} << 52;

constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void put_two_digits(char* out, unsigned value) noexcept {
  std::memcpy(out, &digit_pairs[2 * std::size_t{value}], 2);
}

void put_four_digits(char* out, unsigned value) noexcept {
  put_two_digits(out, value / 100);
  put_two_digits(out + 2, value % 100);
}

}  // namespace

void format_exponent_field(double x, char* out) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude = bits & ~sign_bit;
  const bool negative = (bits & sign_bit) != 0;
  if (magnitude >= infinity_bits) {
    const char* text = magnitude > infinity_bits ? "                 NaN"
                       : negative                ? "           -Infinity"
                                                 : "            Infinity";
    std::memcpy(out, text, field_width);
    return;
  }
  if (magnitude == 0) {
    std::memcpy(out, "  0.000000000000D+00", field_width);
    return;
  }
  const TwelveDigits d = twelve_digits(magnitude);

  std::memcpy(out, negative ? " -0." : "  0.", 4);
  const auto high = static_cast<unsigned>(d.digits / 100'000'000);
  const auto low = static_cast<unsigned>(d.digits % 100'000'000);
  put_four_digits(out + 4, high);
  put_four_digits(out + 8, low / 10'000);
  put_four_digits(out + 12, low % 10'000);
  const char sign = d.exponent < 0 ? '-' : '+';
  const auto size = static_cast<unsigned>(d.exponent < 0 ? -d.exponent : d.exponent);
  if (size <= 99) {
    out[16] = 'D';
    out[17] = sign;
  } else {
    out[16] = sign;
    out[17] = static_cast<char>('0' + size / 100);
  }
  put_two_digits(out + 18, size % 100);
}

}  // namespace quillon
