// The fixtures of tests/xtb/: the files of real calculations by xtb 6.5.1 (Debian 12) and 6.7.1
// (Debian 13), as the calculation wrote them. Each converts byte for byte into its
// expected.results (which tools/check_real_calculation.sh reads back with the host's Fortran reads
// and compares with the calculation's values); and every value of their Hessian files, in the
// forms the calculation writes them, is read by the fast path.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/results_text.h"
#include "numtext/exponent_field.h"
#include "numtext/freeform.h"
#include "support/input_file.h"
#include "support/run_cases.h"

namespace quillon::testing {
namespace {

struct Fixture {
  std::string version;  // of xtb
  std::string name;
  std::filesystem::path dir;
  int natom;   // the first record of its .xyz file
  int norder;  // 2 when it has a Hessian file
};

// Every case under tests/xtb/VERSION/, in order.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> found;
  for (const auto& version : std::filesystem::directory_iterator(source_path("tests/xtb"))) {
    const std::string name = version.path().filename().string();
    if (!version.is_directory() || name.empty() || name[0] < '0' || name[0] > '9') continue;
    for (const auto& entry : std::filesystem::directory_iterator(version.path())) {
      Fixture fixture{name, entry.path().filename().string(), entry.path(), 0, 1};
      for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
        if (file.path().extension() == ".xyz") std::ifstream(file.path()) >> fixture.natom;
      }
      if (std::filesystem::exists(entry.path() / "hessian")) fixture.norder = 2;
      found.push_back(fixture);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Fixture& a, const Fixture& b) { return a.dir < b.dir; });
  return found;
}

std::string label(const Fixture& fixture) { return fixture.version + "/" + fixture.name; }

TEST(XtbFixtures, ConvertByteForByteIntoTheirExpectedResults) {
  const std::vector<Fixture> all = fixtures();
  std::set<std::string> versions;
  for (const Fixture& fixture : all) versions.insert(fixture.version);
  EXPECT_EQ(versions, (std::set<std::string>{"6.5.1", "6.7.1"}));
  for (const Fixture& fixture : all) {
    SCOPED_TRACE(label(fixture));
    ASSERT_GT(fixture.natom, 0);
    ScratchDir dir;
    for (const char* name : {"xtbout", "gradient", "hessian"}) {
      if (std::filesystem::exists(fixture.dir / name))
        std::filesystem::copy_file(fixture.dir / name, dir / name);
    }
    const RunResult run = run_to_end(
        dir, run_with({"results", std::to_string(fixture.natom), std::to_string(fixture.norder)}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::optional<std::string> expected =
        file_contents((fixture.dir / "expected.results").string());
    ASSERT_TRUE(expected);
    EXPECT_EQ(difference(dir.read("results"), *expected), "");
  }
}

// How the values of one read went: by the plain scanner (take_plain_reals, on a record or in
// place over the buffer), or the general way (next_real).
struct Paths {
  std::int64_t values = 0;
  std::int64_t general = 0;
};

// The items from `item` up to `last` of the read, as PiecewiseRealRead takes them, counted.
void take(FreeFormRead& read, double* item, double* const last, Paths& paths) {
  while (item != last) {
    double* const reached = read.take_plain_reals(item, last);
    paths.values += reached - item;
    item = reached;
    if (item == last) break;
    read.next_real(*item++);
    ++paths.values;
    ++paths.general;
  }
}

// The Hessian file read as the Hessian stage reads it: after the header record one read of the
// M x M values, row by row, its part of the lower triangle and then the rest of the row. Returns
// the triangle.
std::vector<double> read_triangle(const std::string& bytes, int m, Paths& paths) {
  InputFile file(bytes);
  skip_record(file.reader());
  FreeFormRead read;
  read.start_unit_read(file.reader());
  std::vector<double> row(static_cast<std::size_t>(m));
  std::vector<double> triangle;
  for (int i = 0; i < m; ++i) {
    take(read, row.data(), row.data() + i + 1, paths);
    take(read, row.data() + i + 1, row.data() + m, paths);
    triangle.insert(triangle.end(), row.begin(), row.begin() + i + 1);
  }
  read.finish_read();
  return triangle;
}

// The same values by the slow twin, every one the general way.
std::vector<double> read_triangle_by_general_path(const std::string& bytes, int m) {
  InputFile file(bytes);
  skip_record(file.reader());
  std::vector<double> matrix(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
  detail::read_reals_by_general_path(file.reader(), matrix);
  std::vector<double> triangle;
  for (int i = 0; i < m; ++i) {
    const auto row = matrix.begin() + static_cast<std::ptrdiff_t>(i) * m;
    triangle.insert(triangle.end(), row, row + i + 1);
  }
  return triangle;
}

// Every value of the real Hessian files (-0.0000000000, 0.0000031692, five to a record, each row
// on records of its own) is read by the plain scanner, to the same binary64 as its slow twin
// gives. Printed beside it: how many fields of the triangle leave the field's first digit path
// (zeros do by design; any other would be about one value in a million).
TEST(XtbFixtures, EveryHessianValueTakesTheFastPath) {
  int hessians = 0;
  for (const Fixture& fixture : fixtures()) {
    if (fixture.norder != 2) continue;
    SCOPED_TRACE(label(fixture));
    ++hessians;
    const std::optional<std::string> bytes = file_contents((fixture.dir / "hessian").string());
    ASSERT_TRUE(bytes);
    const int m = 3 * fixture.natom;
    Paths paths;
    const std::vector<double> triangle = read_triangle(*bytes, m, paths);
    EXPECT_EQ(paths.values, std::int64_t{m} * m);
    EXPECT_EQ(paths.general, 0);
    const std::vector<double> twin = read_triangle_by_general_path(*bytes, m);
    ASSERT_EQ(triangle.size(), twin.size());
    std::int64_t zeros = 0;
    std::int64_t off_first_path = 0;
    for (std::size_t i = 0; i < triangle.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(triangle[i]), std::bit_cast<std::uint64_t>(twin[i]))
          << "triangle value " << i;
      if (!std::isnormal(triangle[i])) {
        ++zeros;  // no subnormal, infinity or NaN in these files
      } else {
        const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(std::fabs(triangle[i]));
        const std::optional<FirstDigits> first = first_digits(magnitude);
        off_first_path += !first || first->n == 1'000'000'000'000 ? 1 : 0;
      }
    }
    std::printf(
        "xtb %s: %lld Hessian values, %lld the general way; of the %zu triangle fields "
        "%lld are zeros and %lld other values off the first digit path\n",
        label(fixture).c_str(), static_cast<long long>(paths.values),
        static_cast<long long>(paths.general), triangle.size(), static_cast<long long>(zeros),
        static_cast<long long>(off_first_path));
  }
  EXPECT_GT(hessians, 0);
}

}  // namespace
}  // namespace quillon::testing
