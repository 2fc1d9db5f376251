// The checker of call-stack tables, on rows made up for it: it must take every place a signal can
// truly interrupt the program, and still refuse a table that could not be.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e/report_check.h"

namespace quillon::testing {
namespace {

// The messages of the failures that `check` reports, one per line.
std::string failures_of(const std::function<void()>& check) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  std::string text;
  for (int i = 0; i < results.size(); ++i)
    text += std::string(results.GetTestPartResult(i).message()) + "\n";
  return text;
}

TEST(ReportCheck, ACallStubIsTakenOnlyAsTheInterruptedRowOfASignalReport) {
  ProgramCode code;
  const std::optional<std::uint64_t> start = code.function_start(outermost_routine);
  const std::optional<std::uint64_t> stub = code.first_call_stub();
  ASSERT_TRUE(start) << "the program has no routine " << outermost_routine;
  if (!stub)
    GTEST_SKIP() << "the program has no call-stub section (64-bit POWER's linker places its stubs "
                    "among the code)";
  const std::uint64_t base = code.position_independent() ? 0x555555554000 : 0;
  const TableRow entry{"quillon", base + *start + 0x10};
  const TableRow in_stub{"quillon", base + *stub + 0x10};
  const TableRow in_libc{"libc.so.6", 0x7f1234567000};
  // Below the first stub lie the program's headers and tables: no code runs there.
  const TableRow nowhere{"quillon", base + 0x40};
  const std::string outside = "lies in no function of the program";

  EXPECT_EQ(failures_of([&] {
              expect_rows_without_report_builders({in_stub, in_libc, entry});
            }),
            "");
  EXPECT_NE(failures_of([&] {
              expect_rows_without_report_builders({in_libc, in_stub, entry});
            }).find("row 1 " + outside),
            std::string::npos);
  EXPECT_NE(failures_of([&] {
              expect_rows_without_report_builders({nowhere, in_libc, entry});
            }).find("row 0 " + outside),
            std::string::npos);
  // A fatal report's innermost row is a return address, which never lies in a stub.
  EXPECT_NE(failures_of([&] {
              expect_rows_from_failing_routine({in_stub, in_libc, entry});
            }).find("row 0 " + outside),
            std::string::npos);
}

}  // namespace
}  // namespace quillon::testing
