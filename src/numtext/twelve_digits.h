#pragma once
// The twelve significant digits of a binary64 value, rounded to nearest with ties to even, found
// from the value's bits alone, by three paths, each a fallback of the one before:
//   - the first path (first_digits, inline here, as the field of every normal value takes it),
//     from a 64-bit power of ten: it decides all but about one normal value in a million;
//   - the quick path (twelve_digits_quick), from a 128-bit power of ten: every subnormal, the
//     values the first path cannot decide and those whose digits carry into a new decade, but
//     for a few near ties;
//   - the exact path (twelve_digits_exact), by exact arithmetic, for those few.
// The quick path stays, though the values of a calculation's files hardly ever need it: it takes
// about 10 ns a value where the exact path takes about 400, so that a file of subnormal values
// is not forty times slower to write.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "numtext/big_integer.h"

namespace quillon {

// The decimal form a field shows for a finite non-zero value: twelve digits
// (10^11 <= digits < 10^12) and the exponent E, the field reading 0.d1...d12 x 10^E.
struct TwelveDigits {
  std::uint64_t digits;
  int exponent;
  friend bool operator==(const TwelveDigits&, const TwelveDigits&) = default;
};

// floor(p x log10(2)), for the binary exponents p of finite non-zero values, -1074 <= p <= 1023.
constexpr int floor_log10_pow2(int p) noexcept { return (p * 78913) >> 18; }

// 10^k = (significand + d) x 2^exponent with 2^127 <= significand < 2^128 and 0 <= d < 1.
struct PowerOfTen {
  std::uint64_t high;
  std::uint64_t low;
  int exponent;
  bool exact;  // d = 0
};

// k = 12 - E for every E a finite value can have (-323 ... 309), and the first estimate of E
// (see the digits below) for every binary exponent (-323 ... 308).
inline constexpr int min_k = -297;
inline constexpr int max_k = 335;
inline constexpr int min_estimate = -323;
inline constexpr int max_estimate = 308;
struct PowerTables {
  std::array<PowerOfTen, max_k - min_k + 1> power;                           // 10^k
  std::array<std::uint64_t, max_estimate - min_estimate + 1> power_reached;  // least value >= 10^E

  constexpr PowerOfTen& power_of_ten(int k) { return power[static_cast<std::size_t>(k - min_k)]; }
  constexpr const PowerOfTen& power_of_ten(int k) const {
    return power[static_cast<std::size_t>(k - min_k)];
  }
  constexpr std::uint64_t& least_value_reaching(int E) {
    return power_reached[static_cast<std::size_t>(E - min_estimate)];
  }
  constexpr std::uint64_t least_value_reaching(int E) const {
    return power_reached[static_cast<std::size_t>(E - min_estimate)];
  }
};

// Computed by the compiler from exact powers of ten (twelve_digits.cpp).
extern const PowerTables power_tables;

// For the normal values of one binary exponent (one biased exponent field b, 1 ... 2046): the
// least value whose E is one more than the first estimate E0, and for each of the two E the
// leading 64 bits of 10^(12 - E) with the shift that leaves t (below). Made from the tables above.
struct BinadeChoice {
  std::uint64_t power;    // 2^63 <= power < 2^64
  std::int16_t exponent;  // E
  std::uint8_t below;     // S - 65, 21 ... 26
  bool exact;             // the power is 10^(12 - E) exactly
  std::uint32_t half;     // 2^below: t's last bit in w1
};
struct Binade {
  std::uint64_t reaching_next;  // values at or above it have E = E0 + 1
  BinadeChoice choice[2];       // E0, E0 + 1
};
extern const std::array<Binade, 2047> binades;

// The digits of the finite non-zero value whose bits are given (the sign bit is ignored), by the
// quick path, or nothing when it cannot decide the rounding. Defined below.
inline std::optional<TwelveDigits> twelve_digits_quick(std::uint64_t bits) noexcept;

// The same by exact arithmetic, for every value.
TwelveDigits twelve_digits_exact(std::uint64_t bits) noexcept;

inline TwelveDigits twelve_digits(std::uint64_t bits) noexcept {
  const std::optional<TwelveDigits> quick = twelve_digits_quick(bits);
  return quick ? *quick : twelve_digits_exact(bits);
}

/* The value is v = m x 2^e exactly (m, e from the bits; m shifted up to 2^63 <= m < 2^64). Its
   twelve digits are n = round_half_even(q) with q = v x 10^k, k = 12 - E, 10^(E-1) <= v < 10^E.

   E: v lies in [2^p, 2^(p+1)) with p = e + 63, so E is E0 = floor(p log10 2) + 1 or E0 + 1,
   the latter exactly when v >= 10^E0. As 10^E0 is not a binary64 value in general, the table
   holds the least binary64 value at or above it, and non-negative binary64 values are ordered
   as their bit patterns are: one integer comparison decides E.

   q: the table gives 10^k = (c + d) x 2^g with a 128-bit integer c and 0 <= d < 1 (d = 0 for
   0 <= k <= 55, where 10^k = 5^k x 2^k and 5^k fits in 128 bits). With P = m x c, an exact
   192-bit product, and S = -(e + g):

       q = (P + m d) / 2^S,   0 <= m d < m < 2^64.

   P / 2^S lies within 2^-87 of q (S is 151 ... 155 for every k), so n is the integer part of
   P / 2^S, plus one when q's fraction is at least one half. With P in 64-bit words w2 w1 w0,
   t = w2 >> (S - 129) is the integer part of 2P / 2^S: n's candidate is t >> 1, and t's last
   bit says whether the fraction reaches one half. Below t lie F, the rest of w2, and R = w1 w0:
     - d = 0: q = P / 2^S exactly: t odd puts it at or above the midpoint; exactly on it, a tie
       that goes to the even neighbour, when F = 0 and R = 0;
     - d > 0: q is a little more than P / 2^S, so t odd puts it above the midpoint; t even keeps
       it below unless F and w1 are all ones, as R + m d stays under 2^128. In that case q lies
       within 2^-87 of the midpoint and the 128-bit power cannot tell: the exact path decides.
   Exact ties exist only for -6 <= k <= 17 (q = odd / 2 needs 5^|k| to divide a 53-bit integer
   whose other odd factor exceeds 2 x 10^11); those with k < 0, integers from 10^12 to 10^18,
   come out undecided and go to the exact path.

   A rounding up to 10^12 is the carry into a thirteenth digit: n = 10^11 and E + 1. The
   computed integer part can be 10^11 - 1 when v = 10^(E-1) exactly and 10^k is inexact; q's
   fraction is then almost 1, and the rounding up gives 10^11 as it must.

   No floating-point operation touches the value, so the modes of the process cannot change it. */
inline std::optional<TwelveDigits> twelve_digits_quick(std::uint64_t bits) noexcept {
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  const auto biased = static_cast<int>(magnitude >> 52);
  std::uint64_t m = magnitude << 11 | std::uint64_t{1} << 63;  // the leading bit lands on bit 63
  int e = biased - 1075 - 11;
  if (biased == 0) [[unlikely]] {  // a subnormal: shifted up as far as its leading bit
    const int lead = std::countl_zero(magnitude);
    m = magnitude << lead;
    e = -1074 - lead;
  }
  int E = floor_log10_pow2(e + 63) + 1;
  E += magnitude >= power_tables.least_value_reaching(E) ? 1 : 0;
  const PowerOfTen& c = power_tables.power_of_ten(12 - E);

  const uint128 low_product = uint128{m} * c.low;
  const uint128 high_product = uint128{m} * c.high + (low_product >> 64);
  const auto w2 = static_cast<std::uint64_t>(high_product >> 64);
  const auto w1 = static_cast<std::uint64_t>(high_product);
  const auto w0 = static_cast<std::uint64_t>(low_product);
  const int below = -(e + c.exponent) - 129;  // 22 ... 26
  const std::uint64_t t = w2 >> below;
  const std::uint64_t F = w2 << (64 - below);  // the bits of w2 below t, at the top
  std::uint64_t n = t >> 1;

  if (!c.exact && (t & 1) == 0 && F == ~std::uint64_t{0} << (64 - below) && w1 == ~std::uint64_t{0})
      [[unlikely]] {
    return std::nullopt;
  }
  const std::uint64_t tie = c.exact && F == 0 && (w1 | w0) == 0 ? 1 : 0;
  n += t & ~(tie & ~n) & 1;  // up from the midpoint, but a tie only to an even n
  if (n == 1'000'000'000'000) return TwelveDigits{100'000'000'000, E + 1};
  return TwelveDigits{n, E};
}

/* The first path is the quick one with 64 bits of the power instead of 128: c is the 64-bit
   integer with 10^k = (c + d) x 2^g, 0 <= d < 1, d = 0 exactly when 5^k fits in 64 bits
   (0 <= k <= 27), and P = m x c has 128 bits, w1 w0. Everything that depends only on the binary
   exponent (the comparison value for E, and E, c and the shift for each E) comes from the
   value's Binade.
   q = (P + m d) / 2^S with m d < 2^64, so t = w1 >> (S - 65) is the integer part of 2P / 2^S
   and the bits below it are F (the rest of w1) and w0. n = (t + 1) / 2 rounds up from the
   midpoint (t odd) and down below it (t even):
     - d = 0: q = P / 2^S exactly; t odd with F = 0 and w0 = 0 is a tie, which goes to the even
       neighbour: n with its last bit cleared;
     - d > 0: t odd is above the midpoint; t even is below it unless F is all ones, where m d
       could carry into t's last bit: the quick path decides.
   q's integer part is at least 10^11 - 1 (P / 2^S falls short of q by less than 2^-21), and
   10^11 - 1 comes only with a fraction close to 1, which rounds up. */
// The first path up to its rounding, for the magnitude of a normal value: the rounded n (10^12
// when it carries into a new decade) and the choice of E it was found with; nothing for an
// undecided rounding.
struct FirstDigits {
  std::uint64_t n;
  const BinadeChoice* choice;
};

[[gnu::always_inline]] inline std::optional<FirstDigits> first_digits(
    std::uint64_t magnitude) noexcept {
  const Binade& binade = binades[magnitude >> 52];
  const BinadeChoice& choice = binade.choice[magnitude >= binade.reaching_next ? 1 : 0];
  const std::uint64_t m = magnitude << 11 | std::uint64_t{1} << 63;
  const uint128 product = uint128{m} * choice.power;
  const auto w1 = static_cast<std::uint64_t>(product >> 64);
  const auto w0 = static_cast<std::uint64_t>(product);
  // t's last bit and F below it, as bits of w1: `half` alone is the midpoint (with w0 = 0), and
  // half - 1 (t even, F all ones) the case that m d could carry over.
  const std::uint64_t half = choice.half;
  const std::uint64_t last = w1 & (2 * half - 1);
  std::uint64_t n = ((w1 >> choice.below) + 1) >> 1;  // rounded up from the midpoint
  if (choice.exact) {
    if (last == half && w0 == 0) [[unlikely]]
      n &= ~std::uint64_t{1};  // a tie: to the even neighbour
  } else if (last == half - 1) [[unlikely]] {
    return std::nullopt;
  }
  return FirstDigits{n, &choice};
}

}  // namespace quillon
