#pragma once
// The plain scanner: [sign] digits [. digits] [letter [sign] 1 to 3 digits], at most 19 digits
// with the leading zeros, within one rounding; and the long fraction, "[-]d." and 8 to 18 digits,
// scanned in place. Most real texts are plain, and this is where the time of reading them goes,
// so the scans are here, inline: text_to_real takes the plain scanner before its general path,
// and the free-form reader's loop over the plain values of a record takes it too, keeping the
// scan's constants and pointers in registers from one value to the next; the reader's run over
// the records in the buffer takes the long fraction.

#include <cassert>
#include <cfenv>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "numtext/characters.h"

namespace quillon {

// A number taken at the start of a text: `stop` is just after it, or null when none is taken.
// The byte at `stop` is not looked at: whether the number ends there is the caller's question.
struct PlainReal {
  double value;
  const char* stop;
};

namespace plain_scan {

inline constexpr int digits_in_64_bits = 19;

// The number that eight digit values (0 to 9, one a byte, the first digit in the lowest byte)
// make: pairs, then quadruples, then all eight.
inline std::uint64_t eight_digit_values(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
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

// One multiplication or division of two exact binary64 values is correctly rounded by the
// machine, and so gives the correctly rounded result, only when it rounds to nearest, ties to
// even, and in binary64 itself (no wider intermediate rounded a second time). The program never
// changes the rounding mode; a debug build checks at each use that nothing else has.
static_assert(std::numeric_limits<double>::is_iec559 &&
                  std::numeric_limits<double>::round_style == std::round_to_nearest,
              "binary64 arithmetic rounding to nearest");
static_assert(FLT_EVAL_METHOD == 0, "binary64 operations evaluated in binary64");

// significand × 10^exponent, within_one_rounding.
inline double scaled_once(std::uint64_t significand, std::int64_t exponent) {
  assert(std::fegetround() == FE_TONEAREST);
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

inline constexpr std::uint64_t word_powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                                       100000, 1000000, 10000000, 100000000};

// The same, a word at a time while eight bytes remain: whole words of digits, then the digits
// that start the next word, up to its first other byte, in one step. A run of n digits takes
// n / 8 + 1 steps.
[[gnu::always_inline]] inline const char* add_digits_by_word(const char* p, const char* end,
                                                             std::uint64_t& significand) {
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
  return add_digits(p, end, significand);
}

// The plain number at the start of [p, end), if there is one: [sign] digits [. digits] [E, D or
// Q in either case, [sign], 1 to 3 digits], at most 19 digits in all, whose significand is below
// 2^53 and whose decimal exponent (with `implied_decimals` when there is no point) is within ±22.
// Its value is the one text_to_real gives the text up to the stop, rounded once.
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

// ---- The long fraction, in place ------------------------------------------------------------

// The long fraction takes at most 18 digits after the point (with the digit before it, 19 in
// 64 bits); a 19th refuses the text, and is as far as the scan looks.
inline constexpr std::ptrdiff_t most_fraction_digits = digits_in_64_bits - 1;
// The most bytes scan_long_fraction looks at from its p: the sign, the digit, the point and
// 19 digits after it. A number it takes ends at most at the last of them.
inline constexpr std::ptrdiff_t long_fraction_reach = 3 + most_fraction_digits + 1;
// The first eight digits after the point come in one word, which must lie within the reach.
static_assert(long_fraction_reach >= 1 + 2 + 8, "the first word of the fraction");

// "[-]d." and 8 to 18 digits after the point, the significand below 2^53: the form of nearly
// every value of the calculation's files, and what the free-form reader's run over the records
// in the buffer takes. The first eight digits after the point come in one word, the rest,
// unrolled, one by one up to the first other byte: there is no end to watch for, as the caller
// knows that long_fraction_reach bytes are there. A null stop for anything else, which may still
// be plain. Where it takes a number, the plain scanner takes it or more (an exponent), and the
// value of the part it took is the same.
[[gnu::always_inline]] inline PlainReal scan_long_fraction(const char* p) {
  constexpr PlainReal not_taken{0.0, nullptr};
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  const unsigned whole = static_cast<unsigned char>(p[0]) - unsigned{'0'};
  if (whole > 9 || p[1] != '.') return not_taken;
  const std::uint64_t first = load_word(p + 2) ^ repeated_byte('0');
  if (non_digit_values(first) != 0) return not_taken;
  std::uint64_t significand = std::uint64_t{whole} * 100000000 + eight_digit_values(first);
  const char* stop = p + 10;
  // Unrolled: with no end to watch for, each digit is a load, a test and the sum.
#pragma GCC unroll 11
  for (int more = 0; more <= most_fraction_digits - 8; ++more) {
    const unsigned digit = static_cast<unsigned char>(*stop) - unsigned{'0'};
    if (digit > 9) break;
    significand = significand * 10 + digit;
    ++stop;
  }
  const std::ptrdiff_t fraction_digits = stop - (p + 2);
  if (fraction_digits > most_fraction_digits || significand >= max_exact_significand) {
    return not_taken;
  }
  const double magnitude = scaled_once(significand, -fraction_digits);
  return {negative ? -magnitude : magnitude, stop};
}

}  // namespace plain_scan
}  // namespace quillon
