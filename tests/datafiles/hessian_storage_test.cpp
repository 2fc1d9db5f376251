// HESS's size check and its triangle's storage request on their own, at the sizes no run reaches
// first: before a matrix that large is looked at, DDIP (9 x NATOM values) has already failed for
// want of memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "datafiles/derivative_files.h"
#include "support/sanitizers.h"

namespace quillon {
namespace {

TEST(HessianStorageDeathTest, AByteSizeThatReachesTwoToThe64IsFailure179) {
  const std::string overflow =
      "forrtl: severe \\(179\\): Cannot allocate array - overflow on array size calculation\\.\n";
  // M x M itself overflows; then M x M fits and 8 x M x M just reaches 2^64.
  for (std::int64_t m : {std::int64_t{1} << 32, std::int64_t{1518500250}}) {
    EXPECT_EXIT(check_hessian_size(m), ::testing::ExitedWithCode(179), overflow) << "M = " << m;
    EXPECT_EXIT(obtain_hessian_triangle(m), ::testing::ExitedWithCode(179), overflow)
        << "M = " << m;
  }
}

TEST(HessianStorageDeathTest, TheLargestSizeThatFitsIsAskedForAndRefusedWith41) {
#if defined(QUILLON_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reports a request beyond its largest size instead of "
                  "returning null";
#else
  // 8 x M x M is 2^64 - 24005055608: it passes the check, and its triangle, half of it, is asked
  // for, which no system can give.
  EXPECT_EXIT(obtain_hessian_triangle(1518500249), ::testing::ExitedWithCode(41),
              "forrtl: severe \\(41\\): insufficient virtual memory\n");
#endif
}

}  // namespace
}  // namespace quillon
