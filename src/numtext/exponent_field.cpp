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

// The exponent part of a field for every E a field can show (-323 ... 309, as 10^-324 rounds up
// to 0.1 x 10^-323): "D-99" ... "D+99", and the sign with three digits beyond.
constexpr int min_exponent = -323;
constexpr auto exponent_texts = [] {
  std::array<std::array<char, 4>, 309 - min_exponent + 1> texts{};
  for (int e = min_exponent; e <= 309; ++e) {
    const int size = e < 0 ? -e : e;
    const char sign = e < 0 ? '-' : '+';
    const auto digit = [](int d) { return static_cast<char>('0' + d); };
    texts[static_cast<std::size_t>(e - min_exponent)] =
        size <= 99 ? std::array{'D', sign, digit(size / 10), digit(size % 10)}
                   : std::array{sign, digit(size / 100), digit(size / 10 % 10), digit(size % 10)};
  }
  return texts;
}();

// The four digits of every x < 10^4, as four bytes: a field's twelve digits are three of them.
constexpr auto digit_quads = [] {
  std::array<std::array<char, 4>, 10000> quads{};
  for (std::size_t i = 0; i < quads.size(); ++i) {
    quads[i] = {static_cast<char>('0' + i / 1000), static_cast<char>('0' + i / 100 % 10),
                static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)};
  }
  return quads;
}();

void put_four_digits(char* out, std::uint64_t x) noexcept { std::memcpy(out, &digit_quads[x], 4); }

// Everything after the digits are known.
[[gnu::always_inline]] inline void lay_out(const TwelveDigits& d, bool negative,
                                           char* out) noexcept {
  std::memcpy(out, negative ? " -0." : "  0.", 4);
  const std::uint64_t high = d.digits / 100'000'000;
  const std::uint64_t low = d.digits % 100'000'000;
  put_four_digits(out + 4, high);
  put_four_digits(out + 8, low / 10'000);
  put_four_digits(out + 12, low % 10'000);
  std::memcpy(out + 16, &exponent_texts[static_cast<std::size_t>(d.exponent - min_exponent)], 4);
}

// Subnormals and the few values whose rounding the first path cannot decide, out of its way.
[[gnu::noinline]] void format_by_other_paths(std::uint64_t magnitude, bool negative,
                                             char* out) noexcept {
  lay_out(twelve_digits(magnitude), negative, out);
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
  const std::optional<TwelveDigits> first = twelve_digits_first(magnitude);
  if (!first) [[unlikely]] {
    format_by_other_paths(magnitude, negative, out);
    return;
  }
  lay_out(*first, negative, out);
}

}  // namespace quillon
