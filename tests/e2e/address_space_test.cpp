// The run under every address-space limit between the one it needs to start and the one it needs
// to finish, in steps of a page: whatever memory it cannot get, it ends with the memory failure's
// report (41, or 98 for the record buffer), never with an abort and no report.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "e2e/report_check.h"

#include "support/emulation.h"
#include "support/sanitizers.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

constexpr rlim_t kib = 1024;
constexpr rlim_t page = 4 * kib;

// The water example with an old results file of `results_name`, run under address-space limits.
class AddressSpaceSweep {
 public:
  explicit AddressSpaceSweep(std::string results_name) : results_name_(std::move(results_name)) {
    const std::string example = source_path("examples/water");
    for (const char* name : {"xtbout", "gradient", "hessian"}) {
      std::filesystem::copy_file(example + "/" + name, dir_ / name);
    }
    expected_ = file_contents(example + "/expected.results").value_or("");
  }

  enum class Ending { not_started, failed, completed, wrong };

  // Runs once under `limit` bytes of address space and says how the run ended; a run that ends
  // in none of the allowed ways is `wrong`, with the test failed and the reason given. Below the
  // limit at which the program's own code first runs (`below_start`), a SIGSEGV with no output
  // and the old results file counts as a start that failed too: the kernel sends it when exec
  // cannot map the program or its loader after the point of no return, and the C library's
  // start-up code in a static program dies of it when it cannot get memory (it has no one to
  // report to yet).
  Ending run(rlim_t limit, bool below_start = false) {
    dir_.write(results_name_, old_results);
    RunOptions options;
    options.args = {results_name_, "3", "2"};
    options.limits = {{RLIMIT_AS, limit}};
    const RunResult run = run_quillon(dir_, options);
    const std::string left = dir_.read(results_name_).value_or("(gone)");
    for (const char* name : {"xtbout", "gradient", "hessian"}) {
      EXPECT_EQ(dir_.read(name), file_contents(source_path("examples/water/") + name)) << name;
    }
    const std::string where = "under " + std::to_string(limit / kib) + " KiB: status " +
                              std::to_string(run.exit_status) + ", signal " +
                              std::to_string(run.signal) + ", stderr:\n" + run.err;
    // The program itself never ends with 127: that is the dynamic loader's status for a program
    // it could not load (or the harness's, when exec itself fails), and nothing of the program
    // has run, so the old results file is there as it was.
    if (run.exit_status == 127 && run.err.find("forrtl") == std::string::npos) {
      EXPECT_EQ(left, old_results) << where;
      EXPECT_EQ(run.out, "") << where;
      return Ending::not_started;
    }
    if (below_start && run.signal == SIGSEGV && run.out.empty() && run.err.empty() &&
        left == old_results) {
      return Ending::not_started;
    }
    if (run.exit_status == 0) {
      EXPECT_EQ(left, expected_) << where;
      EXPECT_EQ(run.err, "") << where;
      return left == expected_ ? Ending::completed : Ending::wrong;
    }
    if (run.exit_status == 41 || run.exit_status == 98) {
      expect_report(run.err, memory_report_line(run));
      // Failed before the results file was opened (it is as it was), or after: whole records.
      const bool prefix = left == old_results ||
                          (expected_.starts_with(left) && (left.empty() || left.ends_with('\n')));
      EXPECT_TRUE(prefix) << where << "results file:\n" << left;
      EXPECT_EQ(run.out, "") << where;
      return ::testing::Test::HasFailure() ? Ending::wrong : Ending::failed;
    }
    ADD_FAILURE() << "an ending that is none of the allowed ones " << where;
    return Ending::wrong;
  }

  // Why this machine refuses a run under `limit` (a hard limit below it): "" when it does not.
  std::string refused(rlim_t limit) {
    RunOptions options;
    options.args = {results_name_, "3", "2"};
    options.limits = {{RLIMIT_AS, limit}};
    return run_quillon(dir_, options).refused;
  }

  // The report line due for the memory failure `run` ended with: 41, or 98 naming the input file
  // the run was reading (its first line, when it names one of them).
  std::string memory_report_line(const RunResult& run) const {
    if (run.exit_status == 41) return "forrtl: severe (41): insufficient virtual memory\n";
    const std::string head =
        "forrtl: severe (98): cannot allocate memory for the file buffer - out of memory, unit 10, "
        "file " +
        real_path(dir_.path()) + "/";
    for (const char* name : {"xtbout", "gradient", "hessian"}) {
      if (run.err.starts_with(head + name + "\n")) return head + name + "\n";
    }
    return head + "(one of the inputs)\n";
  }

  // The smallest limit, between `low` (exclusive) and `high` (inclusive), that gives an ending
  // past `ending`, found by halving in steps of a page. A coarse search: the sweep that follows
  // checks every page between the bounds it finds.
  rlim_t first_limit_beyond(Ending ending, rlim_t low, rlim_t high) {
    while (high - low > page) {
      const rlim_t middle = low + (high - low) / 2 / page * page;
      const Ending got = run(middle, ending == Ending::not_started);
      if (got == Ending::wrong) return middle;
      (got > ending ? high : low) = middle;
    }
    return high;
  }

 private:
  static constexpr const char* old_results = "old\n";
  ScratchDir dir_;
  std::string results_name_;
  std::string expected_;
};

void sweep(const std::string& results_name) {
  AddressSpaceSweep runs(results_name);
  using Ending = AddressSpaceSweep::Ending;
  const rlim_t low = 256 * kib;
  const rlim_t high = 256 * 1024 * kib;
  SkippedCases skipped(1);
  if (skipped.skip("the sweep up to 256 MiB", runs.refused(high))) return;
  ASSERT_EQ(runs.run(low, true), Ending::not_started) << "the program started under 256 KiB";
  ASSERT_EQ(runs.run(high), Ending::completed);
  const rlim_t starts = runs.first_limit_beyond(Ending::not_started, low, high);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const rlim_t completes = runs.first_limit_beyond(Ending::failed, starts - page, high);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int failed = 0;
  for (rlim_t limit = starts - 16 * page; limit <= completes + 16 * page; limit += page) {
    const Ending got = runs.run(limit, limit < starts);
    ASSERT_NE(got, Ending::wrong);
    if (got == Ending::failed) ++failed;
  }
  // The band where memory runs out must have been met, or the sweep has shown nothing.
  EXPECT_GT(failed, 0) << "no run between " << starts / kib << " and " << completes / kib
                       << " KiB ended for lack of memory";
}

TEST(AddressSpace, EveryLimitEndsInACompleteRunOrTheMemoryFailure) {
#if defined(QUILLON_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limits swept here";
#endif
  if (under_emulation) GTEST_SKIP() << no_address_space_limit;
  if (QUILLON_COVERAGE_BUILD) {
    GTEST_SKIP() << "the coverage build writes its counts as the run exits, which needs memory "
                    "that a run at the edge of these limits no longer has";
  }
  sweep("water.results");
  // A name that the paths built from it hold on the heap, in each place they are made.
  sweep(std::string(200, 'r') + ".results");
}

}  // namespace
}  // namespace quillon::testing
