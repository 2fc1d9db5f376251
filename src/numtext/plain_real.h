#pragma once
// The plain-number scan: [sign] digits [. digits] [letter [sign] 1 to 3 digits], at most 19
// digits with the leading zeros, within one rounding. Most real texts are plain, and this is
// where the time of reading them goes, so the scan is here, inline: the converter's
// plain_real_prefix and text_to_real take it, and so does the free-form reader's loop over the
// plain values of a record, which keeps the scan's constants and pointers in registers from one
// value to the next.
//
// Words of eight text bytes are loaded little-endian (the first byte in the lowest place); on
// other machines the digits go one by one. A word is loaded only where eight bytes remain before
// the end of the text.

#include <bit>
#include <cstdint>
#include <cstring>

#include "numtext/characters.h"
#include "numtext/convert.h"

namespace quillon::plain_scan {

inline constexpr int digits_in_64_bits = 19;

inline std::uint64_t load_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr std::uint64_t repeated_byte(unsigned char b) {
  return std::uint64_t{0x0101010101010101} * b;
}

inline bool eight_digits_at(const char* p) {
  const std::uint64_t v = load_word(p);
  return ((v & repeated_byte(0xF0)) | (((v + repeated_byte(0x06)) & repeated_byte(0xF0)) >> 4)) ==
         repeated_byte(0x33);
}

// The number that eight digit values (0 to 9, one a byte, the first digit in the lowest byte)
// make: pairs, then quadruples, then all eight.
inline std::uint64_t eight_digit_values(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// The value of eight digit bytes.
inline std::uint64_t parse_eight_digits(const char* p) {
  return eight_digit_values(load_word(p) - repeated_byte('0'));
}

// Exactly representable: every power up to 10^22, and every significand below 2^53.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::int64_t max_exact_power = 22;
inline constexpr std::uint64_t max_exact_significand = std::uint64_t{1} << 53;

inline bool within_one_rounding(std::uint64_t significand, std::int64_t exponent) {
  return significand < max_exact_significand && exponent >= -max_exact_power &&
         exponent <= max_exact_power;
}

// significand × 10^exponent, within_one_rounding: one multiplication or division of two exact
// values, itself correctly rounded, gives the correctly rounded result.
inline double scaled_once(std::uint64_t significand, std::int64_t exponent) {
  const double d = static_cast<double>(significand);
  return exponent < 0 ? d / exact_powers_of_ten[-exponent] : d * exact_powers_of_ten[exponent];
}

// Digit bytes from p on, appended to `significand`, one by one. Past 19 digits the value wraps
// around: the caller refuses such texts by their digit count.
[[gnu::always_inline]] inline const char* add_digits(const char* p, const char* end,
                                                     std::uint64_t& significand) {
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    significand = significand * 10 + digit;
  }
  return p;
}

// A word with every digit byte turned into its value by `^ repeated_byte('0')`: the high bit of
// each byte that was not a digit (whose value is above 9), nothing else. The masking keeps each
// addition within its byte.
constexpr std::uint64_t non_digit_values(std::uint64_t values) {
  return (((values & repeated_byte(0x7F)) + repeated_byte(0x76)) | values) & repeated_byte(0x80);
}

inline constexpr std::uint64_t word_powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                                       100000, 1000000, 10000000, 100000000};

// The same, a word at a time while eight bytes remain: whole words of digits, then the digits
// that start the next word, up to its first other byte, in one step. A run of n digits takes
// n / 8 + 1 steps.
[[gnu::always_inline]] inline const char* add_digits_by_word(const char* p, const char* end,
                                                             std::uint64_t& significand) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const std::uint64_t values = load_word(p) ^ repeated_byte('0');
      const std::uint64_t others = non_digit_values(values);
      if (others == 0) {
        significand = significand * 100000000 + eight_digit_values(values);
        p += 8;
        continue;
      }
      const int taken = std::countr_zero(others) / 8;
      if (taken != 0) {
        // The taken digits moved up to the word's last bytes, behind zeros.
        const auto shift = static_cast<unsigned>(64 - 8 * taken);
        significand = significand * word_powers_of_ten[taken] + eight_digit_values(values << shift);
      }
      return p + taken;
    }
  }
  return add_digits(p, end, significand);
}

// The plain number at p, or a null stop. The byte at the stop is not looked at.
[[gnu::always_inline]] inline PlainReal scan(const char* p, const char* end, int implied_decimals) {
  constexpr PlainReal not_plain{0.0, nullptr};
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t significand = 0;
  const char* const whole = p;
  // The whole part is mostly one digit: one by one. The fraction is the long part.
  p = add_digits(p, end, significand);
  std::int64_t digits = p - whole;
  std::int64_t exponent = -implied_decimals;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    p = add_digits_by_word(p, end, significand);
    digits += p - fraction;
    exponent = -(p - fraction);
  }
  if (digits == 0 || digits > digits_in_64_bits) return not_plain;
  if (p != end && is_exponent_letter(*p)) {
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    const char* const first = p;
    int written = 0;
    for (; p != end && p - first < 3 && is_digit(*p); ++p) {
      written = written * 10 + static_cast<int>(digit_value(*p));
    }
    if (p == first || (p != end && is_digit(*p))) return not_plain;
    exponent += exponent_negative ? -written : written;
  }
  if (!within_one_rounding(significand, exponent)) return not_plain;
  const double magnitude = scaled_once(significand, exponent);
  return {negative ? -magnitude : magnitude, p};
}

// How far a scan of the files' form may look: up to the end of the text, or over the longest
// form and one digit more (the sign, a digit, the point and 19 digits: 22 bytes), which the
// caller knows are there. The second needs no end: a 19th digit after the point refuses the
// text, and is as far as the scan goes.
enum class Reach : std::uint8_t { text_end, longest_form };

// "[-]d.dddddddd..." with 8 to 18 digits after the point: the form of nearly every value of the
// calculation's files. The first eight digits after the point come in one word, the rest one by
// one, up to the first other byte or the end of the text. A null stop for anything else, which
// may still be plain, as is one of 10 bytes at the end of the text. The byte at the stop is not
// looked at: the caller decides whether it ends the number. long_fraction_in_room is the same
// where at least 11 bytes (the sign, one digit, the point and eight digits) are known to remain
// before end, or with Reach::longest_form, at least 22 (and end is not looked at).
template <Reach reach = Reach::text_end>
[[gnu::always_inline]] inline PlainReal long_fraction_in_room(const char* p, const char* end) {
  constexpr PlainReal not_taken{0.0, nullptr};
  constexpr std::ptrdiff_t most_fraction_digits = digits_in_64_bits - 1;
  if constexpr (std::endian::native != std::endian::little) {
    return not_taken;
  } else {
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const unsigned whole = static_cast<unsigned char>(p[0]) - unsigned{'0'};
    if (whole > 9 || p[1] != '.') return not_taken;
    const std::uint64_t first = load_word(p + 2) ^ repeated_byte('0');
    if (non_digit_values(first) != 0) return not_taken;
    std::uint64_t significand = std::uint64_t{whole} * 100000000 + eight_digit_values(first);
    const char* stop = p + 10;
    if constexpr (reach == Reach::longest_form) {
      // Unrolled: with no end to watch for, each digit is a load, a test and the sum.
#pragma GCC unroll 11
      for (int more = 0; more <= most_fraction_digits - 8; ++more) {
        const unsigned digit = static_cast<unsigned char>(*stop) - unsigned{'0'};
        if (digit > 9) break;
        significand = significand * 10 + digit;
        ++stop;
      }
    } else {
      stop = add_digits(stop, end, significand);
    }
    const std::ptrdiff_t fraction_digits = stop - (p + 2);
    if (fraction_digits > most_fraction_digits || significand >= max_exact_significand) {
      return not_taken;
    }
    const double magnitude =
        static_cast<double>(significand) / exact_powers_of_ten[fraction_digits];
    return {negative ? -magnitude : magnitude, stop};
  }
}

[[gnu::always_inline]] inline PlainReal long_fraction_at(const char* p, const char* end) {
  if (end - p < 11) return {0.0, nullptr};
  return long_fraction_in_room(p, end);
}

// long_fraction_at for a number ended by a blank or the end of the text. Where it takes a
// number, scan() takes the same, with the same value.
[[gnu::always_inline]] inline PlainReal scan_long_fraction(const char* p, const char* end) {
  const PlainReal plain = long_fraction_at(p, end);
  if (plain.stop != nullptr && plain.stop != end && *plain.stop != ' ') return {0.0, nullptr};
  return plain;
}

}  // namespace quillon::plain_scan
