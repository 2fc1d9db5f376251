// The tables of powers of ten, made by the compiler from exact arithmetic, and the exact path.

#include "numtext/twelve_digits.h"

#include <algorithm>
#include <array>
#include <bit>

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

constexpr int reciprocal_bits = 1150;

// ---- Tables, computed by the compiler from exact powers of ten ----------------------------------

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

constexpr PowerTables make_tables() {
  PowerTables made{};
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

}  // namespace

constexpr PowerTables power_tables = make_tables();

namespace {

constexpr std::array<Binade, 2047> make_binades() {
  std::array<Binade, 2047> made{};
  for (int b = 1; b <= 2046; ++b) {
    Binade& binade = made[static_cast<std::size_t>(b)];
    const int e = b - 1075 - 11;  // of m, shifted up to 2^63 <= m < 2^64
    const int first = floor_log10_pow2(e + 63) + 1;
    binade.reaching_next = power_tables.least_value_reaching(first);
    for (int i = 0; i < 2; ++i) {
      const PowerOfTen& power = power_tables.power_of_ten(12 - first - i);
      const int below = -(e + power.exponent + 64) - 65;
      binade.choice[i] = {power.high, static_cast<std::int16_t>(first + i),
                          static_cast<std::uint8_t>(below), power.exact && power.low == 0,
                          below >= 0 && below < 32 ? std::uint32_t{1} << below : 0};
    }
  }
  return made;
}

// The shift of every choice that some value of its binade takes lies where the first path's
// reasoning needs it. (A binade that 10^E0 does not reach never takes the second.)
constexpr bool shifts_in_range(const std::array<Binade, 2047>& made) {
  for (std::uint64_t b = 1; b < made.size(); ++b) {
    const Binade& binade = made[b];
    const bool first_taken = binade.reaching_next > b << 52;
    const bool second_taken = binade.reaching_next < (b + 1) << 52;
    const auto in_range = [](const BinadeChoice& choice) {
      return choice.below >= 21 && choice.below <= 26;
    };
    if (first_taken && !in_range(binade.choice[0])) return false;
    if (second_taken && !in_range(binade.choice[1])) return false;
  }
  return true;
}

}  // namespace

constexpr std::array<Binade, 2047> binades = make_binades();
static_assert(shifts_in_range(binades));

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

}  // namespace quillon
