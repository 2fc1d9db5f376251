// Endings while the Hessian file is read, against the real binary. On a results file that can be
// cut the triangle is written while the matrix is read; on a pipe it is held and written after the
// read. Either way every run must leave the results file byte for byte as a run that reads the
// whole matrix before it writes any of the triangle: the complete file; after a failure of the
// read or an interruption during it, the file as it was at the end of the zero blocks; after a
// write that fails during the read, the whole records that fit (38), unless the rest of the read
// fails, which then wins.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"
#include "support/catalogue_lines.h"

namespace quillon::testing {
namespace {

// The value texts of sample_hessian, five to a record: value k (from 0) is HESS(k div M + 1,
// k mod M + 1). When `bad` is given it stands in place of value k; otherwise the file ends just
// before value k (k = M^2: the whole file).
std::string hessian_text(int natom, int k, std::optional<std::string> bad = std::nullopt) {
  const int m = 3 * natom;
  std::string text = "$hessian\n";
  for (int v = 0; v < m * m; ++v) {
    if (v == k && !bad) break;
    const int j = v % m + 1;
    text += v == k ? "  " + *bad
                   : "  " + std::to_string(v / m + 1) + "." +
                         (j < 10    ? "00"
                          : j < 100 ? "0"
                                    : "") +
                         std::to_string(j);
    if (v % 5 == 4) text += "\n";
  }
  return text;
}

std::string before_triangle(int natom) {
  return sample_results(natom, true).substr(0, std::size_t(bytes_before_triangle(natom)));
}

enum class Target { file, pipe };
const char* name_of(Target target) { return target == Target::file ? "regular file" : "pipe"; }

// A run on `dir`'s inputs with a results file of the kind `target`: `during` (if any) is called
// once the run has its results file open (the run must be waiting for it then); a pipe whose reader
// is still there is then read to its end. Gives the run and what the results file holds (or what
// the pipe's reader got).
struct Ending {
  RunResult run;
  std::optional<std::string> results;
};

Ending run_on(const ScratchDir& dir, Target target, int natom, RunOptions options = {},
              std::function<void(pid_t, ResultsPipe*)> during = {}) {
  std::unique_ptr<ResultsPipe> pipe;
  std::string path = real_path(dir.path()) + "/r.txt";
  options.args = {"r.txt", std::to_string(natom), "2"};
  if (target == Target::pipe) {
    pipe = std::make_unique<ResultsPipe>(dir / "pipe");
    path = pipe->path();
    options.args[0] = path;
  }
  options.timeout_seconds = 60;
  options.while_running = [&](pid_t pid) {
    // (A run short enough to fit in the pipe may have ended by now.)
    const bool open = wait_until_open(pid, path);
    if (during) {
      EXPECT_TRUE(open) << "the run never opened its results file";
      during(pid, pipe.get());
    }
    if (pipe && pipe->is_open()) pipe->read_to_end(pid);
  };
  Ending ending;
  ending.run = run_quillon(dir, options);
  ending.results = pipe ? std::optional(pipe->received()) : dir.read("r.txt");
  return ending;
}

std::string hessian_report(int failure, const ScratchDir& dir) {
  return in_dir("forrtl: severe (" + std::to_string(failure) + "): " +
                    std::string(catalogue_message(failure)) + ", unit 10, file {dir}/hessian\n",
                dir);
}

// 20 atoms: M^2 = 3600 values on 720 records, a triangle of 610 records written while they are
// read.
constexpr int natom = 20;
constexpr int last_value = 9 * natom * natom - 1;

TEST(HessianEndings, AFailureOfTheReadLeavesTheFileAtTheEndOfTheZeroBlocks) {
  struct Case {
    int k;                           // the value that is missing or bad
    std::optional<std::string> bad;  // none: the file ends before value k
    int failure;                     // 0: the run completes
  };
  const Case cases[] = {
      {last_value + 1, std::nullopt, 0},
      {0, std::nullopt, 24},
      {1800, std::nullopt, 24},
      {last_value, std::nullopt, 24},
      {0, "1.0x", 59},
      {1800, "1.0x", 59},
      {last_value, "1..0", 59},
      {0, "T", 64},
      {1800, "'3.0'", 64},
      {last_value, "F", 64},
  };
  for (Target target : {Target::file, Target::pipe}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(target)) + ", value " + std::to_string(c.k) + " " +
                   c.bad.value_or("missing"));
      ScratchDir dir;
      write_sample_inputs(dir, natom, false);
      dir.write("hessian", hessian_text(natom, c.k, c.bad));
      const Ending ending = run_on(dir, target, natom);

      EXPECT_EQ(ending.run.signal, 0);
      EXPECT_EQ(ending.run.exit_status, c.failure);
      if (c.failure == 0) {
        EXPECT_EQ(ending.run.err, "");
        EXPECT_EQ(difference(ending.results, sample_results(natom, true)), "");
      } else {
        std::vector<TableRow> rows = expect_report(ending.run.err, hessian_report(c.failure, dir));
        if (!rows.empty()) expect_rows_from_failing_routine(rows);
        EXPECT_EQ(difference(ending.results, before_triangle(natom)), "");
      }
    }
  }
}

// A write that fails during the read: past a file-size limit in the 101st record of the triangle
// (written while the 25th of the 60 rows is read), or, for a pipe, once its reader has left.
TEST(HessianEndings, AFailedWriteIsReportedOnlyOnceTheRestOfTheReadHasNotFailed) {
  const std::size_t limit =
      std::size_t(bytes_before_triangle(natom) + record_bytes * 100 + field_bytes);
  struct Case {
    int k;  // a later value that is bad: "1.0x"; none past the last
    int failure;
  };
  for (Target target : {Target::file, Target::pipe}) {
    for (Case c : {Case{last_value + 1, 38}, Case{1800, 59}, Case{last_value, 59}}) {
      SCOPED_TRACE(std::string(name_of(target)) + ", bad value " + std::to_string(c.k));
      ScratchDir dir;
      write_sample_inputs(dir, natom, false);
      const std::string hessian =
          hessian_text(natom, c.k, c.k > last_value ? std::nullopt : std::optional("1.0x"));
      RunOptions options;
      std::function<void(pid_t, ResultsPipe*)> during;
      if (target == Target::file) {
        dir.write("hessian", hessian);
        options.limits = {{RLIMIT_FSIZE, rlim_t(limit)}};
      } else {
        // The reader takes the records before the triangle and leaves before the matrix comes.
        ASSERT_EQ(mkfifo((dir / "hessian").c_str(), 0644), 0);
        during = [&](pid_t pid, ResultsPipe* pipe) {
          pipe->read_until(std::size_t(bytes_before_triangle(natom)));
          pipe->close_reader();
          const int feed = open_fifo_for_writing(pid, dir / "hessian");
          if (feed < 0) return;
          feed_fifo(pid, feed, hessian);
          close(feed);
        };
      }
      const Ending ending = run_on(dir, target, natom, options, during);

      EXPECT_EQ(ending.run.signal, 0);
      EXPECT_EQ(ending.run.exit_status, c.failure);
      const std::string write_error =
          target == Target::file ? "forrtl: File too large\n" : "forrtl: Broken pipe\n";
      const std::string results_file =
          target == Target::file ? real_path(dir.path()) + "/r.txt" : dir / "pipe";
      const std::string head = c.failure == 38
                                   ? write_error +
                                         "forrtl: severe (38): error during write, unit 11, file " +
                                         results_file + "\n"
                                   : hessian_report(c.failure, dir);
      std::vector<TableRow> rows = expect_report(ending.run.err, head);
      if (!rows.empty()) expect_rows_from_failing_routine(rows);
      const std::string expected = c.failure == 38 && target == Target::file
                                       ? whole_records_within(sample_results(natom, true), limit)
                                       : before_triangle(natom);
      EXPECT_EQ(difference(ending.results, expected), "");
    }
  }
}

// The Hessian file is a pipe the test feeds: a random part of the matrix, then a signal after a
// random pause, while the run can neither have finished its read nor met the file's end. The
// three interruptions end the run with their report; every other ending signal by itself.
TEST(HessianEndings, AnEndingSignalDuringTheReadLeavesTheFileAtTheEndOfTheZeroBlocks) {
  constexpr int atoms = 100;  // 90 000 values, 630 kB of text; a triangle of 15 050 records
  const std::string hessian = hessian_text(atoms, 9 * atoms * atoms);
  const std::vector<int> signals = {SIGINT,  SIGTERM, SIGQUIT, SIGHUP,  SIGUSR1,
                                    SIGALRM, SIGXCPU, SIGPWR,  SIGSEGV, SIGRTMIN};
  const unsigned seed = 20261224;
  std::mt19937 random(seed);
  for (Target target : {Target::file, Target::pipe}) {
    for (int i = 0; i < 30; ++i) {
      const std::size_t fed = random() % hessian.size();
      const auto pause = std::chrono::microseconds(random() % 3000);
      const int signal = signals[random() % signals.size()];
      SCOPED_TRACE(std::string(name_of(target)) + ", seed " + std::to_string(seed) + ", run " +
                   std::to_string(i) + ": " + strsignal(signal) + " after " + std::to_string(fed) +
                   " bytes and " + std::to_string(pause.count()) + " us");
      ScratchDir dir;
      write_sample_inputs(dir, atoms, false);
      ASSERT_EQ(mkfifo((dir / "hessian").c_str(), 0644), 0);
      RunOptions options;
      options.limits = {{RLIMIT_CORE, 0}};
      const Ending ending = run_on(dir, target, atoms, options, [&](pid_t pid, ResultsPipe*) {
        const int feed = open_fifo_for_writing(pid, dir / "hessian");
        if (feed < 0) return;
        // The run reads as the pipe fills; a part of more than a pipe's capacity waits for it.
        feed_fifo(pid, feed, std::string_view(hessian).substr(0, fed));
        std::this_thread::sleep_for(pause);
        kill(pid, signal);
        // The pipe stays open until the run has ended: it never sees the file's end.
        wait_until_ended(pid, "the run");
        close(feed);
      });

      if (signal == SIGINT || signal == SIGTERM || signal == SIGQUIT) {
        EXPECT_EQ(ending.run.exit_status, signal == SIGQUIT ? -1 : 1);
        EXPECT_EQ(ending.run.signal, signal == SIGQUIT ? SIGABRT : 0);
        expect_report(ending.run.err,
                      signal == SIGINT    ? "forrtl: error (69): process interrupted (SIGINT)\n"
                      : signal == SIGTERM ? "forrtl: error (78): process killed (SIGTERM)\n"
                                          : "forrtl: error (79): process quit (SIGQUIT)\n");
      } else {
        EXPECT_EQ(ending.run.signal, signal);
        EXPECT_EQ(ending.run.err, "");
      }
      ASSERT_EQ(difference(ending.results, before_triangle(atoms)), "");
    }
  }
}

}  // namespace
}  // namespace quillon::testing
