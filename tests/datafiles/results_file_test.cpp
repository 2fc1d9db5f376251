// The results file's records: energy, gradient, the POLAR and DDIP zero blocks, the Hessian
// triangle, as exact bytes read back from a real file.

#include "datafiles/results_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/sanitizers.h"
#include "support/temp_results_file.h"

namespace quillon {
namespace {

using ResultsFileRecords = TempResultsFile;

const std::string zero = "  0.000000000000D+00";
const std::string zero_record = zero + zero + zero + "\n";

std::string repeated(const std::string& record, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += record;
  return text;
}

// The rows of the lower triangle of HESS(i, j) = 10i + j, so that the field "  0.ij0000000000D+02"
// names its place.
std::vector<std::vector<double>> numbered_triangle_rows(std::int64_t m) {
  std::vector<std::vector<double>> rows;
  for (std::int64_t i = 1; i <= m; ++i) {
    rows.emplace_back();
    for (std::int64_t j = 1; j <= i; ++j) rows.back().push_back(static_cast<double>(10 * i + j));
  }
  return rows;
}

// {"11 21 22", "31 32 33"}: records of the numbered HESS fields.
std::string hess_records(const std::vector<std::string>& layout) {
  std::string text;
  for (const std::string& record : layout) {
    for (std::size_t at = 0; at < record.size(); at += 3)
      text += "  0." + record.substr(at, 2) + "0000000000D+02";
    text += "\n";
  }
  return text;
}

TEST_F(ResultsFileRecords, EnergyAndGradientRecords) {
  write_energy_record(results_, -1234.5678);
  EXPECT_EQ(take_contents(), " -0.123456780000D+04" + zero + zero + zero + "\n");

  write_energy_record(results_, -5.070544440612);
  write_gradient_record(results_, {0.001, -2.5e-7, -0.0});
  EXPECT_EQ(take_contents(), " -0.507054444061D+01" + zero + zero + zero +
                                 "\n"
                                 "  0.100000000000D-02 -0.250000000000D-06  0.000000000000D+00\n");
}

TEST_F(ResultsFileRecords, ZeroBlocksAndHessianTriangle) {
  struct Case {
    std::int32_t natom;
    std::string expected;
  };
  const Case cases[] = {
      {1, repeated(zero_record, 2 + 3) + hess_records({"11 21 22", "31 32 33"})},
      // Row 5 begins in the middle of the fourth triangle record.
      {2,
       repeated(zero_record, 2 + 6) + hess_records({"11 21 22", "31 32 33", "41 42 43", "44 51 52",
                                                    "53 54 55", "61 62 63", "64 65 66"})},
      // No DDIP values and no triangle: each list is one empty record.
      {0, repeated(zero_record, 2) + "\n\n"},
      {-3, repeated(zero_record, 2) + "\n\n"},
  };
  for (const Case& c : cases) {
    const auto rows = numbered_triangle_rows(3 * std::int64_t{c.natom});
    // Held whole and written at once, and written row by row as the rows come.
    write_zero_blocks(results_, c.natom);
    std::vector<double> triangle;
    for (const auto& row : rows) triangle.insert(triangle.end(), row.begin(), row.end());
    write_hessian_triangle(results_, triangle);
    EXPECT_EQ(take_contents(), c.expected) << "NATOM " << c.natom << ", held";

    write_zero_blocks(results_, c.natom);
    StreamedHessianTriangle streamed(results_);
    for (const auto& row : rows) streamed.put(row);
    streamed.finish();
    EXPECT_EQ(take_contents(), c.expected) << "NATOM " << c.natom << ", streamed";
  }
}

using ResultsFileRecordsDeathTest = ResultsFileRecords;

TEST_F(ResultsFileRecordsDeathTest, DdipStorageThatCannotBeHadIsFailure41AfterThePolarRecords) {
#if defined(QUILLON_UNDER_ASAN)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  auto with_4_gib_of_address_space = [this] {
    const rlim_t size = rlim_t{4} << 30;
    const rlimit limit{size, size};
    setrlimit(RLIMIT_AS, &limit);
    write_zero_blocks(results_, std::numeric_limits<std::int32_t>::max());
  };
  EXPECT_EXIT(with_4_gib_of_address_space(), ::testing::ExitedWithCode(41),
              "insufficient virtual memory");
  EXPECT_EQ(take_contents(), repeated(zero_record, 2));
#endif
}

}  // namespace
}  // namespace quillon
