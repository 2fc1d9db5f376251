// The field's tables, and the fields that leave the inline common case.

#include "numtext/exponent_field.h"

namespace quillon {

namespace {

constexpr ExponentTexts make_exponent_texts() {
  ExponentTexts texts{};
  for (int e = min_field_exponent; e <= max_field_exponent; ++e) {
    const int size = e < 0 ? -e : e;
    const char sign = e < 0 ? '-' : '+';
    const auto digit = [](int d) { return static_cast<char>('0' + d); };
    // The hundreds digit takes the place of the letter, so each entry stays four bytes: -5 gives
    // "D-05" at index 318, 100 gives "+100" at index 423.
    texts[static_cast<std::size_t>(e - min_field_exponent)] =
        size <= 99
            ? std::array<char, 4>{'D', sign, digit(size / 10), digit(size % 10)}
            : std::array<char, 4>{sign, digit(size / 100), digit(size / 10 % 10), digit(size % 10)};
  }
  return texts;
}

// Entry i keeps its leading zeros (42 is "0042"), because lay_out_digits copies each group of four
// whole.
constexpr DigitQuads make_digit_quads() {
  DigitQuads quads{};
  for (std::size_t i = 0; i < quads.size(); ++i) {
    const auto digit = [](std::size_t d) { return static_cast<char>('0' + d); };
    quads[i] = std::array<char, 4>{digit(i / 1000), digit(i / 100 % 10), digit(i / 10 % 10),
                                   digit(i % 10)};
  }
  return quads;
}

}  // namespace

// The extern declarations in the header give these constexpr tables external linkage, which the
// inline layout functions need in other translation units.
constexpr ExponentTexts exponent_texts = make_exponent_texts();
constexpr DigitQuads digit_quads = make_digit_quads();

void format_rare_field(std::uint64_t bits, char* out) noexcept {
  constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
  constexpr std::uint64_t infinity_bits = std::uint64_t{0x7FF} << 52;
  const std::uint64_t magnitude = bits & ~sign_bit;
  // Infinity has a zero fraction, so a larger magnitude is a NaN. The sign counts for infinity
  // alone: -0.0 prints as plain zero.
  if (magnitude == 0 || magnitude >= infinity_bits) {
    const char* text = magnitude == 0              ? "  0.000000000000D+00"
                       : magnitude > infinity_bits ? "                 NaN"
                       : (bits & sign_bit) != 0    ? "           -Infinity"
                                                   : "            Infinity";
    std::memcpy(out, text, field_width);
    return;
  }
  std::memcpy(out, (bits & sign_bit) != 0 ? " -0." : "  0.", 4);
  const TwelveDigits d = twelve_digits(bits);
  // The digits must be below 10^12: a carry left at 10^12 would index digit_quads at 10000, one
  // past its end.
  lay_out_digits(d.digits, out);
  lay_out_exponent(d.exponent, out);
}

}  // namespace quillon
