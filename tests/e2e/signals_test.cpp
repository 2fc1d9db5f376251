// Interruption signals sent to the real binary in the middle of a run: the report, the exit status
// (or the abort), and a results file holding whole records only.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"

#include "support/emulation.h"
#include "support/sanitizers.h"

namespace quillon::testing {
namespace {

std::string report_line(int signal) {
  switch (signal) {
    case SIGINT: return "forrtl: error (69): process interrupted (SIGINT)\n";
    case SIGTERM: return "forrtl: error (78): process killed (SIGTERM)\n";
    default: return "forrtl: error (79): process quit (SIGQUIT)\n";
  }
}

// Inputs for `natom` atoms in `dir`, and the results file of a run that nothing interrupts.
std::string prepare_full_run(const ScratchDir& dir, int natom) {
  write_sample_inputs(dir, natom);
  RunOptions options;
  options.args = {"full.txt", std::to_string(natom), "2"};
  RunResult full = run_quillon(dir, options);
  EXPECT_EQ(full.exit_status, 0) << full.err;
  std::string text = dir.read("full.txt").value_or("");
  std::filesystem::remove(dir / "full.txt");
  return text;
}

// Row `i` is in the C library: its shared library, or, linked into the program, a function that is
// not the program's own code.
bool is_c_library_row(const std::vector<TableRow>& rows, std::size_t i) {
  if (rows[i].image != c_library_image()) return false;
  if (!quillon_is_static()) return true;
  const std::string function = function_of_signal_row(rows, i);
  return !function.empty() && !function.starts_with("_ZN7quillon");
}

void expect_signal_report(const RunResult& run, int signal) {
  EXPECT_EQ(run.out, "");
  std::vector<TableRow> rows = expect_report(run.err, report_line(signal));
  if (!rows.empty()) expect_rows_without_report_builders(rows);
}

TEST(Signals, EachInterruptionEndsTheRunWithItsReportAndWholeRecords) {
  constexpr int natom = 300;  // about 135 000 triangle records
  ScratchDir dir;
  const std::string full = prepare_full_run(dir, natom);
  ASSERT_GT(full.size(), std::size_t(bytes_before_triangle(natom) + record_bytes * 100000));

  struct Case {
    int signal;
    int exit_status;  // -1: the run ends by SIGABRT
  };
  for (Case c : {Case{SIGINT, 1}, Case{SIGTERM, 1}, Case{SIGQUIT, -1}}) {
    SCOPED_TRACE(strsignal(c.signal));
    // Built by appending: GCC 12 at -O3 sees a false overlap (-Wrestrict) in "r" + std::string.
    std::string name = "r";
    name += std::to_string(c.signal) + ".txt";
    RunOptions options;
    options.args = {name, std::to_string(natom), "2"};
    options.limits = {{RLIMIT_CORE, 0}};
    // Sent once a thousand triangle records are in the file, far from the end of the run.
    const off_t mid_run = bytes_before_triangle(natom) + record_bytes * 1000;
    options.while_running = [&](pid_t pid) {
      wait_for_size(pid, dir / name, mid_run);
      kill(pid, c.signal);
    };
    RunResult run = run_quillon(dir, options);

    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.signal, c.exit_status == -1 ? SIGABRT : 0);
    expect_signal_report(run, c.signal);
    // The triangle is written while the Hessian file is read; interrupted then, the run takes the
    // file back to the end of the zero blocks.
    EXPECT_EQ(difference(dir.read(name), full.substr(0, std::size_t(bytes_before_triangle(natom)))),
              "");
  }
}

TEST(Signals, EveryOtherEndingSignalEndsTheRunByItselfWithoutAReport) {
  constexpr int natom = 60;
  ScratchDir dir;
  const std::string full = prepare_full_run(dir, natom);
  const std::vector<int> signals = signals_the_emulator_carries(
      {SIGHUP, SIGUSR1, SIGUSR2,   SIGALRM,  SIGXCPU,      SIGVTALRM, SIGPROF,
       SIGPWR, SIGIO,   SIGSTKFLT, SIGSYS,   SIGTRAP,      SIGSEGV,   SIGBUS,
       SIGILL, SIGFPE,  SIGABRT,   SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  const unsigned seed = 20261224;
  std::mt19937 random(seed);
  for (int signal : signals) {
    const std::size_t stop = random() % (full.size() - 2 * 65536);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + strsignal(signal) + " after " +
                 std::to_string(stop) + " bytes");
    ResultsPipe results(dir / ("pipe" + std::to_string(signal)));
    RunOptions options;
    options.args = {results.path(), std::to_string(natom), "2"};
    options.limits = {{RLIMIT_CORE, 0}};
    options.while_running = [&](pid_t pid) {
      ASSERT_TRUE(wait_until_open(pid, results.path()));
      results.read_until(stop);
      kill(pid, signal);
      results.read_to_end(pid);
    };
    RunResult run = run_quillon(dir, options);

    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_whole_record_prefix(results.received(), full));
    EXPECT_GE(results.received().size(), stop);
  }
}

TEST(Signals, OnlyTheSignalsNotIgnoredAtStartAreCaught) {
  constexpr int natom = 60;  // about 346 kB of results, several times a pipe's capacity
  ScratchDir dir;
  const std::string full = prepare_full_run(dir, natom);

  struct Case {
    int signal;
    bool caught;
  };
  // SIGTERM is caught even when the parent ignored it.
  for (Case c : {Case{SIGINT, false}, Case{SIGQUIT, false}, Case{SIGHUP, false},
                 Case{SIGUSR1, false}, Case{SIGRTMIN, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    ResultsPipe results(dir / ("pipe" + std::to_string(c.signal)));
    RunOptions options;
    options.args = {results.path(), std::to_string(natom), "2"};
    options.ignored_signals = {c.signal};
    options.limits = {{RLIMIT_CORE, 0}};
    options.while_running = [&](pid_t pid) {
      ASSERT_TRUE(wait_until_open(pid, results.path()));
      results.read_until(100000);
      kill(pid, c.signal);
      results.read_to_end(pid);
    };
    RunResult run = run_quillon(dir, options);

    if (c.caught) {
      EXPECT_EQ(run.exit_status, 1);
      expect_signal_report(run, c.signal);
      EXPECT_TRUE(is_whole_record_prefix(results.received(), full));
      EXPECT_LT(results.received().size(), full.size());
    } else {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(results.received(), full);
    }
  }
}

TEST(Signals, AWriteWaitingForRoomIsTheInnermostRow) {
  constexpr int natom = 60;
  ScratchDir dir;
  const std::string full = prepare_full_run(dir, natom);
  ResultsPipe results(dir / "pipe");
  RunOptions options;
  options.args = {results.path(), std::to_string(natom), "2"};
  options.while_running = [&](pid_t pid) {
    // Nothing is read until the pipe is full and the run waits in its write.
    ASSERT_TRUE(wait_until_open(pid, results.path()));
    while (still_running(pid) && !(results.waiting() > 65536 - 4096 && process_state(pid) == 'S')) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
    results.read_to_end(pid);
  };
  RunResult run = run_quillon(dir, options);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(is_whole_record_prefix(results.received(), full));
  std::vector<TableRow> rows = expect_report(run.err, report_line(SIGINT));
  // The innermost rows are the C library's: its write routine, and under it whatever routines of
  // its own that write goes through to the system call (one C library has none, another its
  // cancellation steps). Then comes the program's code that called write: neither the handler nor
  // the signal's return path is a row.
  if (signal_frame_unseen(rows)) GTEST_SKIP() << signal_frame_unseen_reason;
  ASSERT_GE(rows.size(), 2u);
  std::size_t library_rows = 0;
  while (library_rows < rows.size() && is_c_library_row(rows, library_rows)) ++library_rows;
  ASSERT_GE(library_rows, 1u) << rows[0].image << " " << function_of_signal_row(rows, 0);
  ASSERT_LT(library_rows, rows.size());
  if (quillon_is_static()) {
    // The C library is linked into the program: its routines are the program's functions, and
    // the outermost of them is write.
    const std::string routine = function_of_signal_row(rows, library_rows - 1);
    EXPECT_TRUE(routine == "write" || routine == "__write" || routine == "__libc_write") << routine;
  }
  std::size_t caller = library_rows;
#if defined(QUILLON_UNDER_ASAN)
  // Under the address sanitizer the program's call reaches write through its interceptor.
  while (caller < rows.size() && rows[caller].image.starts_with("libasan.so")) ++caller;
  ASSERT_LT(caller, rows.size());
#endif
  EXPECT_TRUE(function_of_signal_row(rows, caller).starts_with("_ZN7quillon"))
      << library_rows << " C library rows, then " << rows[caller].image << " "
      << function_of_signal_row(rows, caller);
  expect_rows_without_report_builders(rows);
}

TEST(Signals, InterruptionsAtRandomMomentsLeaveOnlyWholeRecords) {
  constexpr int natom = 60;
  constexpr int runs = 100;
  ScratchDir dir;
  const std::string full = prepare_full_run(dir, natom);
  const std::size_t before_triangle = std::size_t(bytes_before_triangle(natom));
  // Reading stops at least this far from the end, so the run cannot finish before the signal.
  const std::size_t last_stop = full.size() - 2 * 65536;

  const unsigned seed = 20261222;
  std::mt19937 random(seed);
  for (int i = 0; i < runs; ++i) {
    // One run in five stops before the triangle, so that signals also land while the earlier
    // stages and the Hessian read are going on.
    std::size_t stop = random() % 5 == 0 ? random() % before_triangle : random() % last_stop;
    auto delay = std::chrono::microseconds(random() % 3000);
    int signal = random() % 2 == 0 ? SIGINT : SIGTERM;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(i) + ": " +
                 strsignal(signal) + " after " + std::to_string(stop) + " bytes and " +
                 std::to_string(delay.count()) + " us");

    ResultsPipe results(dir / ("pipe" + std::to_string(i)));
    RunOptions options;
    options.args = {results.path(), std::to_string(natom), "2"};
    bool opened = false;
    options.while_running = [&](pid_t pid) {
      opened = wait_until_open(pid, results.path());
      results.read_until(stop);
      std::this_thread::sleep_for(delay);
      kill(pid, signal);
      results.read_to_end(pid);
    };
    RunResult run = run_quillon(dir, options);

    ASSERT_TRUE(opened) << run.err;
    ASSERT_EQ(run.exit_status, 1) << run.err;
    expect_signal_report(run, signal);
    ASSERT_TRUE(is_whole_record_prefix(results.received(), full))
        << results.received().size() << " bytes";
    ASSERT_GE(results.received().size(), stop);
    std::filesystem::remove(results.path());
  }
}

}  // namespace
}  // namespace quillon::testing
