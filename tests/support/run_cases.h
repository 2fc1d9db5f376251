#pragma once
// The parts of a table of runs of the real binary that every such table shares: a case made
// ready in its own directory, a run that must end on its own, and the two ways a run may end.

#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace quillon::testing {

// Prepares a case's directory beyond the sample inputs, and its run.
using CaseSetup = std::function<void(const ScratchDir&, RunOptions&)>;
void no_setup(const ScratchDir&, RunOptions&);

// One case made ready: a fresh directory holding the sample inputs of `natom` atoms, and the run's
// options with `args`, both as `setup` leaves them.
struct CaseRun {
  CaseRun(int natom, std::vector<std::string> args, const CaseSetup& setup);

  ScratchDir dir;
  RunOptions options;
};

RunOptions run_with(std::vector<std::string> args);

// Far beyond what any run of the tables needs, even in the sanitizer build: a run still going then
// has hung.
inline constexpr int hang_seconds = 120;

// A run that ends on its own, without a signal, within hang_seconds.
RunResult run_to_end(const ScratchDir& dir, RunOptions options);

// Checks a run that must fail with status `status` and the report that starts with `head`, rows
// from the failing routine, and leave `results` in r.txt.
void expect_failure(const RunResult& run, int status, const std::string& head,
                    const ScratchDir& dir, const std::string& results);

// Checks a run that must end well, silent, leaving `results` in r.txt.
void expect_success(const RunResult& run, const ScratchDir& dir, const std::string& results);

}  // namespace quillon::testing
