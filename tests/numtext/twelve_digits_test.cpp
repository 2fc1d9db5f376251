// The closed forms the digit paths rely on, checked against exact arithmetic over the whole range
// they are used on.

#include "numtext/twelve_digits.h"

#include <gtest/gtest.h>

#include "numtext/big_integer.h"

namespace quillon {
namespace {

// 2^two x 10^ten, both exponents at least 0.
BigInteger power_product(int two, int ten) {
  BigInteger x(1);
  x.shift_left(two);
  multiply_by_power_of_ten(x, ten);
  return x;
}

// Whether 10^k <= 2^p, with every negative exponent moved to the other side.
bool power_of_ten_at_most_power_of_two(int k, int p) {
  auto positive = [](int x) { return x > 0 ? x : 0; };
  return power_product(positive(-p), positive(k)) <= power_product(positive(p), positive(-k));
}

// Both digit paths take E from floor(p log10 2) for the binary exponent p of the value's leading
// bit: from the least subnormal's -1074 to the largest finite value's 1023.
TEST(FloorLog10Pow2, IsExactForEveryBinaryExponentOfAFiniteValue) {
  for (int p = -1074; p <= 1023; ++p) {
    const int k = floor_log10_pow2(p);
    ASSERT_TRUE(power_of_ten_at_most_power_of_two(k, p)) << "p = " << p << ", k = " << k;
    ASSERT_FALSE(power_of_ten_at_most_power_of_two(k + 1, p)) << "p = " << p << ", k = " << k;
  }
}

}  // namespace
}  // namespace quillon
