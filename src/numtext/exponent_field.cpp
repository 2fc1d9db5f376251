// The field's layout: the sign, "0.", the twelve digits, and the exponent, with the exponent
// letter D for |E| <= 99 and three digits in its place above that (Infinity and NaN spelled out).

#include "numtext/exponent_field.h"

#include <array>
#include <bit>
#include <cstddef>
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

void put_two_digits(char* out, std::uint64_t value) noexcept {
  std::memcpy(out, &digit_pairs[2 * value], 2);
}

// "D-99" ... "D+99", the exponent part of a field for |E| <= 99.
constexpr auto short_exponents = [] {
  std::array<std::array<char, 4>, 199> texts{};
  for (int e = -99; e <= 99; ++e) {
    const int size = e < 0 ? -e : e;
    texts[static_cast<std::size_t>(e + 99)] = {'D', e < 0 ? '-' : '+',
                                               static_cast<char>('0' + size / 10),
                                               static_cast<char>('0' + size % 10)};
  }
  return texts;
}();

// The six digits of x < 10^6. y = x * ceil(2^32 / 10^4) holds x / 10^4 with 32 fraction bits; each
// multiplication of the fraction by 100 moves the next pair above them. The reciprocal's excess
// grows to under 0.63 of the last pair's unit (10^4 x 10^6 x 0.2704 / 2^32), so every pair is the
// exact one.
void put_six_digits(char* out, std::uint32_t x) noexcept {
  std::uint64_t y = std::uint64_t{x} * 429'497;
  put_two_digits(out, y >> 32);
  y = (y & 0xFFFF'FFFF) * 100;
  put_two_digits(out + 2, y >> 32);
  y = (y & 0xFFFF'FFFF) * 100;
  put_two_digits(out + 4, y >> 32);
}

// Everything after the digits are known.
[[gnu::always_inline]] inline void lay_out(const TwelveDigits& d, bool negative,
                                           char* out) noexcept {
  std::memcpy(out, negative ? " -0." : "  0.", 4);
  put_six_digits(out + 4, static_cast<std::uint32_t>(d.digits / 1'000'000));
  put_six_digits(out + 10, static_cast<std::uint32_t>(d.digits % 1'000'000));
  if (d.exponent >= -99 && d.exponent <= 99) [[likely]] {
    std::memcpy(out + 16, &short_exponents[static_cast<std::size_t>(d.exponent + 99)], 4);
    return;
  }
  const int size = d.exponent < 0 ? -d.exponent : d.exponent;
  out[16] = d.exponent < 0 ? '-' : '+';
  out[17] = static_cast<char>('0' + size / 100);
  put_two_digits(out + 18, static_cast<std::uint64_t>(size % 100));
}

// The few values whose rounding the quick path cannot decide, out of its way.
[[gnu::noinline]] void format_by_exact_digits(std::uint64_t magnitude, bool negative,
                                              char* out) noexcept {
  lay_out(twelve_digits_exact(magnitude), negative, out);
}

}  // namespace

void format_exponent_field(double x, char* out) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude = bits & ~sign_bit;
  const bool negative = (bits & sign_bit) != 0;
  if (magnitude - 1 >= infinity_bits - 1) [[unlikely]] {  // zero, an infinity or a NaN
    const char* text = magnitude == 0              ? "  0.000000000000D+00"
                       : magnitude > infinity_bits ? "                 NaN"
                       : negative                  ? "           -Infinity"
                                                   : "            Infinity";
    std::memcpy(out, text, field_width);
    return;
  }
  const std::optional<TwelveDigits> quick = twelve_digits_quick(magnitude);
  if (!quick) [[unlikely]] {
    format_by_exact_digits(magnitude, negative, out);
    return;
  }
  lay_out(*quick, negative, out);
}

}  // namespace quillon
