// The twelve digits: tables of powers of ten made by the compiler from exact arithmetic, a quick
// path that decides the rounding from a 128-bit power for all but a few values, and the exact path
// for those few.

#include "numtext/twelve_digits.h"

#include <algorithm>
#include <array>
#include <bit>

#include "numtext/big_integer.h"

namespace quillon {
namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t ten_to_11 = 100'000'000'000;
constexpr std::uint64_t ten_to_12 = 1'000'000'000'000;

// A finite binary64 magnitude as significand x 2^exponent, taken from its bits alone.
struct Binary {
  std::uint64_t significand;  // below 2^53; below 2^52 for a subnormal
  int exponent;
};

constexpr Binary decompose(std::uint64_t magnitude) noexcept {
  const std::uint64_t fraction = magnitude & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>(magnitude >> 52);
  if (biased == 0) return {fraction, -1074};
  return {fraction | std::uint64_t{1} << 52, biased - 1075};
}

// ---- Tables, computed by the compiler from exact powers of ten ----------------------------------

// 10^k = (significand + d) x 2^exponent with 2^127 <= significand < 2^128 and 0 <= d < 1.
struct PowerOfTen {
  std::uint64_t high;
  std::uint64_t low;
  int exponent;
  bool exact;  // d = 0
};

// The leading 128 bits of (x + f) x 2^scale, where 0 <= f < 1 and f > 0 when `short_of_value`.
constexpr PowerOfTen leading_128_bits(BigInteger x, int scale, bool short_of_value) {
  const int length = x.bit_length();
  bool dropped = false;
  if (length > 128) {
    dropped = x.shift_right(length - 128);
  } else {
    x.shift_left(128 - length);
  }
  const uint128 significand = x.low128();
  return {static_cast<std::uint64_t>(significand >> 64), static_cast<std::uint64_t>(significand),
          scale + length - 128, !dropped && !short_of_value};
}

// The bits of the least binary64 value at or above (x + f) x 2^scale, f as above. (Below 2^53 the
// argument is always exact, so the left shift there loses nothing.)
constexpr std::uint64_t least_binary64_at_or_above(BigInteger x, int scale, bool short_of_value) {
  int shift = std::max(x.bit_length() - 53, -1074 - scale);  // 53 bits, or the subnormal step
  std::uint64_t significand = 0;
  if (shift >= 0) {
    const bool dropped = x.shift_right(shift);
    significand = x.low64() + (dropped || short_of_value ? 1 : 0);
  } else {
    x.shift_left(-shift);
    significand = x.low64();
  }
  if (significand == std::uint64_t{1} << 53) {
    significand >>= 1;
    ++shift;
  }
  // Adding the significand's leading bit to the biased exponent field also covers subnormals.
  return (static_cast<std::uint64_t>(shift + scale + 1074) << 52) + significand;
}

// k = 12 - E for every E a finite value can have (-323 ... 309), and the first estimate of E
// (see the digits below) for every binary exponent (-323 ... 308).
constexpr int min_k = -297;
constexpr int max_k = 335;
constexpr int min_estimate = -323;
constexpr int max_estimate = 308;
constexpr int reciprocal_bits = 1150;

struct Tables {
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

constexpr Tables make_tables() {
  Tables made{};
  BigInteger power(1);  // 10^i
  for (int i = 0; i <= max_k; ++i, power.multiply(10)) {
    made.power_of_ten(i) = leading_128_bits(power, 0, false);
    if (i <= max_estimate) {
      made.least_value_reaching(i) = least_binary64_at_or_above(power, 0, false);
    }
  }
  BigInteger reciprocal(1);  // floor(2^1150 / 10^i), short of the quotient by `rest`
  reciprocal.shift_left(reciprocal_bits);
  bool rest = false;  // cppcheck-suppress variableScope ; it gathers over the whole loop
  for (int i = 1; i <= -min_estimate; ++i) {
    rest = reciprocal.divide(10) != 0 || rest;
    if (i <= -min_k) made.power_of_ten(-i) = leading_128_bits(reciprocal, -reciprocal_bits, rest);
    made.least_value_reaching(-i) = least_binary64_at_or_above(reciprocal, -reciprocal_bits, rest);
  }
  return made;
}

constexpr Tables tables = make_tables();

// ---- The digits ---------------------------------------------------------------------------------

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
   the integer part is w2 >> (S - 128); below it lie F, the rest of w2, and R = w1 w0; the
   midpoint is F = H = 2^(S - 129), R = 0:
     - d = 0: q = P / 2^S exactly: above the midpoint when F > H, or F = H and R > 0; a tie
       when F = H and R = 0, which goes to the even neighbour;
     - d > 0: q is a little more than P / 2^S, so F >= H puts it above the midpoint; F < H - 1,
       or F = H - 1 with w1 < 2^64 - 1, keeps it below, as R + m d stays under 2^128. Otherwise
       q lies within 2^-87 of the midpoint and the 128-bit power cannot tell: the exact path
       decides.
   Exact ties exist only for -6 <= k <= 17 (q = odd / 2 needs 5^|k| to divide a 53-bit integer
   whose other odd factor exceeds 2 x 10^11); those with k < 0, integers from 10^12 to 10^18,
   come out undecided and go to the exact path.

   A rounding up to 10^12 is the carry into a thirteenth digit: n = 10^11 and E + 1. The
   computed integer part can be 10^11 - 1 when v = 10^(E-1) exactly and 10^k is inexact; q's
   fraction is then almost 1, and the rounding up gives 10^11 as it must.

   No floating-point operation touches the value, so the modes of the process cannot change it. */
inline std::optional<TwelveDigits> quick_digits(std::uint64_t magnitude) noexcept {
  const Binary v = decompose(magnitude);
  const int lead = std::countl_zero(v.significand);
  const std::uint64_t m = v.significand << lead;
  const int e = v.exponent - lead;
  int E = floor_log10_pow2(e + 63) + 1;
  E += magnitude >= tables.least_value_reaching(E) ? 1 : 0;
  const PowerOfTen& c = tables.power_of_ten(12 - E);

  const uint128 low_product = uint128{m} * c.low;
  const uint128 high_product = uint128{m} * c.high + (low_product >> 64);
  const auto w2 = static_cast<std::uint64_t>(high_product >> 64);
  const auto w1 = static_cast<std::uint64_t>(high_product);
  const auto w0 = static_cast<std::uint64_t>(low_product);
  const int shift = -(e + c.exponent) - 128;
  auto n = w2 >> shift;
  const std::uint64_t F = w2 & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t H = std::uint64_t{1} << (shift - 1);

  if ((!c.exact) & (F == H - 1) & (w1 == ~std::uint64_t{0})) return std::nullopt;
  const bool beyond_half = ((w1 | w0) != 0) | (!c.exact);
  const bool up = (F > H) | ((F == H) & (beyond_half | ((n & 1) != 0)));
  n += up ? 1 : 0;
  if (n == ten_to_12) return TwelveDigits{ten_to_11, E + 1};
  return TwelveDigits{n, E};
}

}  // namespace

std::optional<TwelveDigits> twelve_digits_quick(std::uint64_t bits) noexcept {
  return quick_digits(bits & ~sign_bit);
}

// With the same v = m x 2^e (m unshifted here) and first estimate of E, the whole of 2q is formed
// as an integer of up to 1167 bits and divided down by floor divisions, which compose into the
// floor of 2q, remembering whether anything was left over. floor(2q) even: q rounds down; odd:
// q rounds up, unless nothing was left over, which is the exact tie.
TwelveDigits twelve_digits_exact(std::uint64_t bits) noexcept {
  const Binary v = decompose(bits & ~sign_bit);
  int E = floor_log10_pow2(v.exponent + static_cast<int>(std::bit_width(v.significand)) - 1) +
          1;  // E or E - 1
  for (;;) {
    const int k = 12 - E;
    BigInteger twice_q(2 * v.significand);
    if (v.exponent > 0) twice_q.shift_left(v.exponent);
    if (k > 0) multiply_by_power_of_ten(twice_q, k);
    bool rest = false;
    if (v.exponent < 0) rest = twice_q.shift_right(-v.exponent);
    if (k < 0) rest = divide_by_power_of_ten(twice_q, -k) || rest;
    const std::uint64_t t = twice_q.low64();
    if (t >= 2 * ten_to_12) {  // v >= 10^E: the estimate was one short
      ++E;
      continue;
    }
    std::uint64_t n = t / 2;
    if ((t & 1) != 0 && (rest || (n & 1) != 0)) ++n;
    if (n == ten_to_12) return {ten_to_11, E + 1};
    return {n, E};
  }
}

TwelveDigits twelve_digits(std::uint64_t bits) noexcept {
  const std::uint64_t magnitude = bits & ~sign_bit;
  const std::optional<TwelveDigits> quick = quick_digits(magnitude);
  return quick ? *quick : twelve_digits_exact(magnitude);
}

}  // namespace quillon
