// The 20-character exponent-form field: a table of values and their exact text, a comparison
// with the C library's exact decimal conversion over the whole binary64 range, and the same
// digits under flush-to-zero and denormals-are-zero.

#include "numtext/exponent_field.h"
#include "numtext/twelve_digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace quillon {
namespace {

using limits = std::numeric_limits<double>;

std::string field_of(double x) {
  char out[field_width];
  format_exponent_field(x, out);
  return {out, field_width};
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The first digit path (first_digits, which the inline field takes) as twelve digits and E, for
// normal values; nothing for a subnormal or a rounding it cannot decide.
std::optional<TwelveDigits> twelve_digits_first(std::uint64_t bits) noexcept {
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  if (magnitude >> 52 == 0) return std::nullopt;  // a subnormal
  const std::optional<FirstDigits> first = first_digits(magnitude);
  if (!first) return std::nullopt;
  if (first->n == 1'000'000'000'000)
    return TwelveDigits{100'000'000'000, first->choice->exponent + 1};
  return TwelveDigits{first->n, first->choice->exponent};
}

struct Row {
  double value;
  const char* field;
};

void expect_fields(std::span<const Row> rows) {
  for (const Row& row : rows) {
    ASSERT_EQ(std::strlen(row.field), field_width) << row.field;
    EXPECT_EQ(field_of(row.value), row.field) << std::hexfloat << row.value;
  }
}

const Row plain_rows[] = {
    {1.0, "  0.100000000000D+01"},
    {-0.5, " -0.500000000000D+00"},
    {0.5, "  0.500000000000D+00"},
    {123.456, "  0.123456000000D+03"},
    {1.0e-5, "  0.100000000000D-04"},
    {2.0 / 3.0, "  0.666666666667D+00"},
    {-1234.5678, " -0.123456780000D+04"},
    {1.0e23, "  0.100000000000D+24"},  // stored just below 10^23
};

// Exact ties go to the even neighbour; the shortest forms ending in 5 lie on either side of the
// midpoint and are no ties.
const Row tie_rows[] = {
    {0x1p-18, "  0.381469726562D-05"},
    {-0x1p-18, " -0.381469726562D-05"},
    {123456789012.5, "  0.123456789012D+12"},
    {123456789013.5, "  0.123456789014D+12"},
    {123456789011.5, "  0.123456789012D+12"},
    {5608773264425000.0, "  0.560877326442D+16"},  // a tie above 10^12
    {0.9999999999995, "  0.999999999999D+00"},
    {0.9999999999995001, "  0.100000000000D+01"},
};

// A rounding up to 10^12 carries into a new decade: 0.1 and the next exponent.
const Row carry_rows[] = {
    {999999999999.5, "  0.100000000000D+13"},  // a tie that carries
    {99999999999.95, "  0.999999999999D+11"},  // just short of carrying
    {9.9999999999995e98, "  0.100000000000+100"},
    {1.0e99, "  0.100000000000+100"},
};

// Two exponent digits after D up to 99; three, with the sign in D's place, from 100 on.
const Row exponent_rows[] = {
    {1.0e-100, "  0.100000000000D-99"},      {1.0e100, "  0.100000000000+101"},
    {1.0e-200, "  0.100000000000-199"},      {limits::max(), "  0.179769313486+309"},
    {limits::min(), "  0.222507385851-307"},
};

const Row subnormal_rows[] = {
    {from_bits(0x000FFFFFFFFFFFFF), "  0.222507385851-307"},
    {1.0e-310, "  0.100000000000-309"},
    {from_bits(2), "  0.988131291682-323"},
    {limits::denorm_min(), "  0.494065645841-323"},
    {-limits::denorm_min(), " -0.494065645841-323"},
};

// Zeros, infinities, NaNs of either sign, quiet or signalling, any payload.
const Row special_rows[] = {
    {0.0, "  0.000000000000D+00"},
    {-0.0, "  0.000000000000D+00"},
    {limits::infinity(), "            Infinity"},
    {-limits::infinity(), "           -Infinity"},
    {from_bits(0x7FF8000000000000), "                 NaN"},
    {from_bits(0xFFF8000000000000), "                 NaN"},
    {from_bits(0x7FF0000000000001), "                 NaN"},
    {from_bits(0xFFF4000000000123), "                 NaN"},
    {from_bits(0x7FFFFFFFFFFFFFFF), "                 NaN"},
};

const std::span<const Row> all_rows[] = {plain_rows,    tie_rows,       carry_rows,
                                         exponent_rows, subnormal_rows, special_rows};

TEST(ExponentField, PlainValues) { expect_fields(plain_rows); }
TEST(ExponentField, TiesGoToTheEvenNeighbour) { expect_fields(tie_rows); }
TEST(ExponentField, ARoundingUpCarriesIntoTheNextDecade) { expect_fields(carry_rows); }
TEST(ExponentField, ExponentsOfTwoDigitsAfterDOrThreeWithout) { expect_fields(exponent_rows); }
TEST(ExponentField, SubnormalsKeepTheirTwelveDigits) { expect_fields(subnormal_rows); }
TEST(ExponentField, ZerosInfinitiesAndNaNsHaveFixedTexts) { expect_fields(special_rows); }

// The field built from the C library's exact "%.11e" (d.ddddddddddde±X), read as 0.d...d x
// 10^(X+1).
std::string reference_field(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.11e", std::fabs(x));
  const std::string digits = text[0] + std::string(text + 2, 11);
  const int exponent = std::atoi(std::strchr(text, 'e') + 1) + 1;
  const int size = std::abs(exponent);
  char body[40];
  std::snprintf(body, sizeof body, size <= 99 ? "%s0.%sD%c%02d" : "%s0.%s%c%03d",
                std::signbit(x) ? "-" : "", digits.c_str(), exponent < 0 ? '-' : '+', size);
  char field[40];
  std::snprintf(field, sizeof field, "%20s", body);
  return field;
}

// Values where faults hide: random bit patterns over the whole finite range, random subnormals,
// both ends of every binade, the neighbours of every power of ten, and exact 13-digit decimals
// ending in 5 (ties) with their neighbours.
std::vector<double> differential_values(std::vector<double>& random_patterns) {
  std::mt19937_64 random(20240611);
  std::vector<double> values;
  while (random_patterns.size() < 200000) {
    const std::uint64_t bits = random();
    if ((bits >> 52 & 0x7FF) != 0x7FF) random_patterns.push_back(from_bits(bits));
  }
  values = random_patterns;
  for (int i = 0; i < 50000; ++i) values.push_back(from_bits((random() & 0x800FFFFFFFFFFFFF) | 1));
  for (int p = -1074; p <= 1023; ++p) {
    values.push_back(std::ldexp(1.0, p));
    values.push_back(std::nextafter(std::ldexp(1.0, p), 0.0));
  }
  for (int e = -323; e <= 308; ++e) {
    const double power = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, limits::infinity()));
  }
  // D x 10^s, D = 13 digits ending in 5. For s < 0 it is representable when 5^-s divides D:
  // D = odd x 5^-s gives odd x 2^s. For s >= 0 it is an integer, representable below 2^53.
  std::uniform_int_distribution<int> scale(-17, 3);
  for (int made = 0; made < 50000;) {
    const int s = scale(random);
    double tie = 0.0;
    if (s < 0) {
      std::uint64_t five_power = 1;
      for (int i = 0; i < -s; ++i) five_power *= 5;
      const std::uint64_t low = (1'000'000'000'000 + five_power - 1) / five_power;
      const std::uint64_t high = 10'000'000'000'000 / five_power;
      const std::uint64_t odd = (low + random() % (high - low)) | 1;
      if (odd * five_power >= 10'000'000'000'000) continue;
      tie = std::ldexp(static_cast<double>(odd), s);
    } else {
      std::uint64_t d = (100'000'000'000 + random() % 900'000'000'000) * 10 + 5;
      for (int i = 0; i < s; ++i) d *= 10;
      if (d >= std::uint64_t{1} << 53) continue;
      tie = static_cast<double>(d);
    }
    const double sign = made % 2 == 0 ? 1.0 : -1.0;
    values.push_back(sign * tie);
    values.push_back(sign * std::nextafter(tie, 0.0));
    values.push_back(sign * std::nextafter(tie, limits::infinity()));
    ++made;
  }
  return values;
}

TEST(ExponentField, AgreesWithTheExactDecimalConversion) {
  std::vector<double> random_patterns;
  const std::vector<double> values = differential_values(random_patterns);
  int mismatches = 0;
  for (double x : values) {
    if (x == 0.0) continue;  // the reference has no zero form; zeros are rows of the table
    const std::string expected = reference_field(x);
    const std::string field = field_of(x);
    if (field != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << x << ": [" << field << "], expected [" << expected << "]";
    }
    // Each of the two faster paths, where it decides, against the exact one.
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const TwelveDigits exact = twelve_digits_exact(bits);
    const std::pair<const char*, std::optional<TwelveDigits>> paths[] = {
        {"first", twelve_digits_first(bits)}, {"quick", twelve_digits_quick(bits)}};
    for (const auto& [name, digits] : paths) {
      if (digits && !(*digits == exact) && ++mismatches <= 10) {
        ADD_FAILURE() << std::hexfloat << x << ": " << name << " " << digits->digits << " E"
                      << digits->exponent << ", exact " << exact.digits << " E" << exact.exponent;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << values.size() << " values";

  // The other paths are the rare fallbacks: away from ties the quick one must decide, and the
  // first one too, for normal values.
  int undecided = 0;
  int first_undecided = 0;
  for (double x : random_patterns) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    if (x != 0.0 && !twelve_digits_quick(bits)) ++undecided;
    if (std::isnormal(x) && !twelve_digits_first(bits)) ++first_undecided;
  }
  EXPECT_LE(undecided, 10) << "of " << random_patterns.size() << " random values";
  EXPECT_LE(first_undecided, 10) << "of " << random_patterns.size() << " random values";
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ExponentField, SubnormalDigitsUnderFlushToZeroAndDenormalsAreZero) {
  // The table's rows (subnormals among them) and random subnormals, whose expected text is
  // taken before the modes are switched on.
  std::vector<double> values;
  std::vector<std::string> expected;
  for (std::span<const Row> rows : all_rows) {
    for (const Row& row : rows) {
      values.push_back(row.value);
      expected.push_back(row.field);
    }
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 1000; ++i) {
    values.push_back(from_bits((random() & 0x800FFFFFFFFFFFFF) | 1));
    expected.push_back(reference_field(values.back()));
  }

  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);
  // Volatile on both sides, so that the sum is made between the two mode switches: otherwise the
  // compiler may move it past the restore, where it is no longer 0.
  volatile double smallest = limits::denorm_min();
  volatile double sum = smallest + smallest;
  const bool modes_on = sum == 0.0;
  std::vector<std::string> fields;
  for (double x : values) fields.push_back(field_of(x));
  _mm_setcsr(saved);

  ASSERT_TRUE(modes_on) << "flush-to-zero and denormals-are-zero did not take effect";
  EXPECT_EQ(fields, expected);
}
#endif

}  // namespace
}  // namespace quillon
