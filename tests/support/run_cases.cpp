/*
 * Prepares a case's directory and options, runs the program under the hang limit, and checks how
 * it ended. A CaseRun's directory and options can go to run_to_end, and the result to one of the
 * two checks.
 */
#include "support/run_cases.h"

#include <gtest/gtest.h>

#include <utility>

#include "e2e/report_check.h"

namespace quillon::testing {

void no_setup(const ScratchDir&, RunOptions&) {}

CaseRun::CaseRun(int natom, std::vector<std::string> args, const CaseSetup& setup) {
  write_sample_inputs(dir, natom);
  options.args = std::move(args);
  // Last, so that it can change the sample inputs and the arguments set above.
  setup(dir, options);
}

RunOptions run_with(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

RunResult run_to_end(const ScratchDir& dir, RunOptions options) {
  // Replaces any limit the caller set.
  options.timeout_seconds = hang_seconds;
  RunResult run = run_quillon(dir, std::move(options));
  EXPECT_FALSE(run.timed_out) << "still running after " << hang_seconds << " s";
  EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal << ":\n" << run.err;
  return run;
}

void expect_failure(const RunResult& run, int status, const std::string& head,
                    const ScratchDir& dir, const std::string& results) {
  EXPECT_EQ(run.exit_status, status);
  EXPECT_EQ(run.out, "");
  std::vector<TableRow> rows = expect_report(run.err, head);
  if (!rows.empty()) expect_rows_from_failing_routine(rows);
  // A missing file differs even from empty `results`, as read then gives nothing.
  EXPECT_TRUE(dir.read("r.txt") == results) << "results file differs";
}

void expect_success(const RunResult& run, const ScratchDir& dir, const std::string& results) {
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(dir.read("r.txt") == results) << "results file differs";
}

}  // namespace quillon::testing
