#pragma once
// The character classes of number texts, the scan of a NaN's "(...)" payload, and the tests of
// eight text bytes at once, shared by the converter and the free-form reader. Bytes are taken as
// they are, with no locale: only the ASCII letters and digits are letters and digits.

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillon {

// Every machine this program is built for (x86-64, aarch64, ppc64le) is little-endian: a word
// loaded from text holds its first byte in the lowest place, and the word tests below and every
// digit loop over words count on it.
static_assert(std::endian::native == std::endian::little, "text words are read little-endian");

constexpr bool is_digit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' < 10u;
}
constexpr unsigned digit_value(char c) { return static_cast<unsigned>(c - '0'); }

// c | 0x20 lands on a lower-case letter for upper- and lower-case letters alone.
constexpr bool is_letter(char c) {
  return static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20) - 'a') < 26u;
}
// `lower` (a lower-case letter) in either case.
constexpr bool is_letter(char c, char lower) {
  return (static_cast<unsigned char>(c) | 0x20) == static_cast<unsigned char>(lower);
}
constexpr bool is_exponent_letter(char c) {
  return is_letter(c, 'e') || is_letter(c, 'd') || is_letter(c, 'q');
}
constexpr bool is_blank_or_control(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- Eight text bytes at once --------------------------------------------------------------

// The eight bytes at p, the first in the lowest place.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr std::uint64_t repeated_byte(unsigned char b) {
  return std::uint64_t{0x0101010101010101} * b;
}

// The high bit of each byte of `word` whose value is above `limit` (0 ... 127), nothing else.
// The masking keeps each addition within its byte, so no byte's carry reaches the next.
constexpr std::uint64_t bytes_above(std::uint64_t word, unsigned char limit) {
  return (((word & repeated_byte(0x7F)) + repeated_byte(static_cast<unsigned char>(0x7F - limit))) |
          word) &
         repeated_byte(0x80);
}

// The high bit of each byte of a word that is not a digit, once the word has been turned into
// digit values by `^ repeated_byte('0')` (a digit's value is 0 to 9, any other byte's above).
constexpr std::uint64_t non_digit_values(std::uint64_t values) { return bytes_above(values, 9); }

// How many of the eight bytes at p are `byte` before the first other one: 8 when all are. Those
// bytes are zeros in the word's difference from `byte`, and its lowest set bit lies in the first
// other byte (its countr_zero is 64 when all are `byte`).
inline unsigned leading_bytes(const char* p, char byte) {
  const std::uint64_t difference = load_word(p) ^ repeated_byte(static_cast<unsigned char>(byte));
  return static_cast<unsigned>(std::countr_zero(difference)) / 8;
}

// ---- A NaN's payload -----------------------------------------------------------------------

// What a NaN's payload may hold between its parentheses: letters, digits and underscores (the
// converter's rule), or anything but ")" (the free-form reader's, which leaves the payload's form
// to the converter).
enum class PayloadBytes { name, any };

// Just past the ")" that closes the payload opening at `open` (*open is "("), or nullptr when the
// text ends, or a byte outside `bytes` comes, before it.
constexpr const char* nan_payload_end(const char* open, const char* end, PayloadBytes bytes) {
  const char* p = open + 1;
  while (p != end && *p != ')' &&
         (bytes == PayloadBytes::any || is_letter(*p) || is_digit(*p) || *p == '_')) {
    ++p;
  }
  return p != end && *p == ')' ? p + 1 : nullptr;
}

}  // namespace quillon
