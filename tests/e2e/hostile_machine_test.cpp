// The machine around the run going wrong, against the real binary: closed standard streams, full
// disks, file-size limits, pipes without readers, a pipe as the results file, two runs on one
// file, a refused results file. Every run must end with its documented status and report, leave
// every input as it was, and leave a results file that is a prefix of whole records of the
// complete output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"
#include "support/refusals.h"
#include "support/run_cases.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// The contents of the three inputs, to hold the run's leftovers against.
std::map<std::string, std::optional<std::string>> inputs_of(const ScratchDir& dir) {
  std::map<std::string, std::optional<std::string>> inputs;
  for (const char* name : {"xtbout", "gradient", "hessian"}) inputs[name] = dir.read(name);
  return inputs;
}

void expect_inputs_unchanged(const ScratchDir& dir,
                             const std::map<std::string, std::optional<std::string>>& before) {
  for (const auto& [name, contents] : inputs_of(dir)) {
    const std::optional<std::string>& was = before.at(name);
    EXPECT_EQ(contents.has_value(), was.has_value()) << name;
    if (contents && was) {
      EXPECT_EQ(difference(contents, *was), "") << name << " changed";
    }
  }
}

const std::string missing_gradient = " Error: gradient is not existed in current folder!\n";
const std::string syntax_error_in_hessian =
    "forrtl: severe (59): list-directed I/O syntax error, unit 10, file {dir}/hessian\n";
const std::string killed_report = "forrtl: error (78): process killed (SIGTERM)\n";

// How a run ends in the tables below.
enum class Ending {
  fatal,        // a value on the Hessian file's third record is not a number: 59
  missing,      // there is no gradient file: status 1 after the energy record
  interrupted,  // SIGTERM once a thousand records of the triangle are in the file, while the
                // Hessian file is still being read: status 1
};

constexpr int natom_for(Ending ending) { return ending == Ending::interrupted ? 300 : 3; }

void prepare(const ScratchDir& dir, Ending ending) {
  write_sample_inputs(dir, natom_for(ending));
  if (ending == Ending::fatal) dir.write("hessian", hessian_bad_on_third_record(natom_for(ending)));
  if (ending == Ending::missing) std::filesystem::remove(dir / "gradient");
}

RunOptions options_for(const ScratchDir& dir, Ending ending) {
  RunOptions options;
  const int natom = natom_for(ending);
  options.args = {"r.txt", std::to_string(natom), "2"};
  if (ending == Ending::interrupted) {
    const std::string results = dir / "r.txt";
    options.while_running = [results, natom](pid_t pid) {
      wait_for_size(pid, results, bytes_before_triangle(natom) + record_bytes * 1000);
      kill(pid, SIGTERM);
    };
  }
  return options;
}

// What each ending must leave in the results file, and its exit status.
void expect_ending(const ScratchDir& dir, Ending ending, const RunResult& run) {
  const int natom = natom_for(ending);
  const std::string full = sample_results(natom, true);
  const std::optional<std::string> results = dir.read("r.txt");
  EXPECT_EQ(run.signal, 0);
  switch (ending) {
    case Ending::fatal:
      EXPECT_EQ(run.exit_status, 59);
      EXPECT_EQ(difference(results, full.substr(0, std::size_t(bytes_before_triangle(natom)))), "");
      break;
    case Ending::missing:
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(difference(results, energy_record(sample_energy)), "");
      break;
    case Ending::interrupted:
      // The triangle is written while the matrix is read: an interruption then takes the file
      // back to where it was before the triangle.
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(difference(results, full.substr(0, std::size_t(bytes_before_triangle(natom)))), "");
      break;
  }
}

// What reaches the streams that are still there.
void expect_streams(const ScratchDir& dir, Ending ending, const RunResult& run, bool out_open,
                    bool err_open) {
  EXPECT_EQ(run.out, out_open && ending == Ending::missing ? missing_gradient : "");
  if (!err_open || ending == Ending::missing) {
    EXPECT_EQ(run.err, "");
  } else {
    expect_report(run.err,
                  ending == Ending::fatal ? in_dir(syntax_error_in_hessian, dir) : killed_report);
  }
}

// The names in `dir` now, and what they must be after a run that creates r.txt.
std::vector<std::string> names_with_results(const ScratchDir& dir) {
  std::vector<std::string> names = dir.names();
  names.push_back("r.txt");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClosedStreams, EveryCombinationLeavesTheInputsAloneAndReportsWhereItCan) {
  for (Ending ending : {Ending::fatal, Ending::missing, Ending::interrupted}) {
    for (int closed = 1; closed < 8; ++closed) {
      SCOPED_TRACE("ending " + std::to_string(static_cast<int>(ending)) + ", closed streams mask " +
                   std::to_string(closed));
      ScratchDir dir;
      prepare(dir, ending);
      const auto inputs = inputs_of(dir);
      const auto names = names_with_results(dir);
      RunOptions options = options_for(dir, ending);
      for (int fd = 0; fd < 3; ++fd) {
        if ((closed & (1 << fd)) != 0) options.closed_streams.push_back(fd);
      }
      RunResult run = run_quillon(dir, options);

      expect_ending(dir, ending, run);
      expect_streams(dir, ending, run, (closed & 2) == 0, (closed & 4) == 0);
      expect_inputs_unchanged(dir, inputs);
      EXPECT_EQ(dir.names(), names);
    }
  }
}

TEST(ClosedStreams, TheAnswersAreGivenWithAnyOneStreamClosed) {
  for (std::string query : {"--help", "--version"}) {
    for (int closed : {0, 1, 2}) {
      SCOPED_TRACE(query + " with stream " + std::to_string(closed) + " closed");
      ScratchDir dir;
      RunOptions options;
      options.args = {query};
      options.closed_streams = {closed};
      RunResult run = run_quillon(dir, options);

      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.err, "");
      if (closed != 1) {
        EXPECT_TRUE(run.out.starts_with(query == "--help" ? "Usage: quillon" : "quillon "))
            << run.out;
      }
    }
  }
}

TEST(BrokenPipes, AStreamWithoutAReaderLosesItsTextButNotTheStatus) {
  for (int broken : {1, 2}) {
    for (Ending ending : {Ending::fatal, Ending::missing, Ending::interrupted}) {
      SCOPED_TRACE("ending " + std::to_string(static_cast<int>(ending)) + ", stream " +
                   std::to_string(broken));
      ScratchDir dir;
      prepare(dir, ending);
      const auto inputs = inputs_of(dir);
      RunOptions options = options_for(dir, ending);
      options.broken_pipes = {broken};
      RunResult run = run_quillon(dir, options);

      expect_ending(dir, ending, run);
      expect_streams(dir, ending, run, broken != 1, broken != 2);
      expect_inputs_unchanged(dir, inputs);
    }
  }

  // Failures found before the results file is open.
  struct EarlyCase {
    std::vector<std::string> args;
    int status;
  };
  for (const EarlyCase& c :
       {EarlyCase{{"absent/r.txt", "1", "1"}, 29}, EarlyCase{{"r.txt", "1"}, 24}}) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    const std::vector<std::string> names = dir.names();
    RunOptions options;
    options.args = c.args;
    options.broken_pipes = {2};
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(dir.names(), names);
  }
}

TEST(Answers, AnAnswerThatCannotBeWrittenFailsUnlessItsReaderHasGone) {
  struct Case {
    std::string query;
    std::string stdout_file;  // empty: a pipe without a reader
    int status;
    std::string err;
  };
  const std::string full_disk =
      "quillon: cannot write to standard output: No space left on device\n";
  for (const Case& c :
       {Case{"--help", "/dev/full", 1, full_disk}, Case{"--version", "/dev/full", 1, full_disk},
        Case{"-h", "", 0, ""}, Case{"--version", "", 0, ""}}) {
    SCOPED_TRACE(c.query + " > " + c.stdout_file);
    ScratchDir dir;
    RunOptions options;
    options.args = {c.query};
    if (c.stdout_file.empty()) {
      options.broken_pipes = {1};
    } else {
      options.stdout_file = c.stdout_file;
    }
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(dir.names().empty());
  }
}

// A results file that is a write cut short must lose the cut record and no more. natom = 20 gives
// 693 records (about 42 kB).
constexpr int natom_of_limits = 20;

TEST(FileSizeLimit, AWriteBeyondItFailsAndTheFileEndsInWholeRecords) {
  const std::string full = sample_results(natom_of_limits, true);
  // Inside the energy record, inside a gradient record, at a page, and just after a record.
  for (rlim_t limit : {rlim_t{50}, rlim_t{100}, rlim_t{4096},
                       rlim_t{energy_record_bytes + record_bytes * 40 + 1}}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    write_sample_inputs(dir, natom_of_limits);
    const auto inputs = inputs_of(dir);
    RunOptions options;
    options.args = {"r.txt", std::to_string(natom_of_limits), "2"};
    options.limits = {{RLIMIT_FSIZE, limit}};
    RunResult run = run_quillon(dir, options);

    EXPECT_EQ(run.signal, 0) << "killed by " << strsignal(run.signal);
    EXPECT_EQ(run.exit_status, 38);
    std::vector<TableRow> rows =
        expect_report(run.err, in_dir("forrtl: File too large\nforrtl: severe (38): error during "
                                      "write, unit 11, file {dir}/r.txt\n",
                                      dir));
    if (!rows.empty()) expect_rows_from_failing_routine(rows);
    EXPECT_EQ(difference(dir.read("r.txt"), whole_records_within(full, limit)), "");
    expect_inputs_unchanged(dir, inputs);
  }
}

// The results directory is a small tmpfs mounted in a private mount namespace, in which the run
// goes on; the results file is copied out before the namespace goes.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "small");
    write_sample_inputs(dir_, natom_of_limits);
    RunResult probe = run_quillon(dir_, mounted("4k", {"/bin/true"}));
    if (probe.exit_status == 0) return;
    SkippedCases skipped(1);
    const std::string mount = "a tmpfs in a private mount namespace";
    if (!skipped.skip("the runs on the mounted directory", refusal_in(mount, probe.err)))
      FAIL() << mount << ": status " << probe.exit_status << ", " << probe.err;
  }

  RunOptions mounted(const std::string& size, std::vector<std::string> command) const {
    RunOptions options;
    options.program = "/usr/bin/unshare";
    options.args = {
        "--mount",
        "/bin/sh",
        "-c",
        "mount -t tmpfs -o size=\"$2\" tmpfs \"$1\" || exit 99; where=$1; copy=$3; shift 3; "
        "\"$@\"; status=$?; if [ -e \"$where/r.txt\" ]; then cat \"$where/r.txt\" >\"$copy\"; fi; "
        "exit $status",
        "sh",
        dir_ / "small",
        size,
        dir_ / "copied.txt"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    return options;
  }

  ScratchDir dir_;
};

TEST_F(FullDisk, AWriteThatDoesNotFitFailsAndTheFileEndsInWholeRecords) {
  const std::string full = sample_results(natom_of_limits, true);
  const auto inputs = inputs_of(dir_);
  for (std::size_t kib : {4u, 8u, 16u, 32u}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    std::filesystem::remove(dir_ / "copied.txt");
    RunResult run = run_quillon(
        dir_, mounted(std::to_string(kib) + "k",
                      quillon_command({"small/r.txt", std::to_string(natom_of_limits), "2"})));

    EXPECT_EQ(run.exit_status, 38);
    std::vector<TableRow> rows = expect_report(
        run.err,
        in_dir("forrtl: No space left on device\n"
               "forrtl: severe (38): error during write, unit 11, file {dir}/small/r.txt\n",
               dir_));
    if (!rows.empty()) expect_rows_from_failing_routine(rows);
    EXPECT_EQ(difference(dir_.read("copied.txt"), whole_records_within(full, kib * 1024)), "");
    expect_inputs_unchanged(dir_, inputs);
  }
}

TEST(PipeAsResultsFile, TheRunWaitsForItsReaderAndGivesItEverything) {
  // One atom: all of it fits in the pipe. 60 atoms: about 1 MB, many times a pipe's capacity.
  for (int natom : {1, 60}) {
    SCOPED_TRACE(natom);
    ScratchDir dir;
    write_sample_inputs(dir, natom);
    ResultsPipe results(dir / "pipe", false);
    RunOptions options;
    options.args = {results.path(), std::to_string(natom), "2"};
    options.timeout_seconds = 60;
    options.while_running = [&](pid_t pid) {
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(still_running(pid)) << "the run did not wait for a reader";
      results.open_reader();
      results.read_to_end(pid);
    };
    RunResult run = run_quillon(dir, options);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(difference(results.received(), sample_results(natom, true)), "");
  }
}

TEST(PipeAsResultsFile, AReaderThatLeavesEarlyEndsTheRunWithABrokenPipe) {
  constexpr int natom = 60;
  ScratchDir dir;
  write_sample_inputs(dir, natom);
  const auto inputs = inputs_of(dir);
  ResultsPipe results(dir / "pipe");
  RunOptions options;
  options.args = {results.path(), std::to_string(natom), "2"};
  options.timeout_seconds = 60;  // a run that is a reader of its own pipe never sees the reader go
  options.while_running = [&](pid_t pid) {
    ASSERT_TRUE(wait_until_open(pid, results.path()));
    results.read_until(20000);
    results.close_reader();
  };
  RunResult run = run_quillon(dir, options);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 38);
  std::vector<TableRow> rows = expect_report(
      run.err, "forrtl: Broken pipe\nforrtl: severe (38): error during write, unit 11, file " +
                   results.path() + "\n");
  if (!rows.empty()) expect_rows_from_failing_routine(rows);
  EXPECT_TRUE(sample_results(natom, true).starts_with(results.received()));
  expect_inputs_unchanged(dir, inputs);
}

TEST(PipeAsResultsFile, APipeThatMayNotBeWrittenIsRefusedAtOnce) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0444), 0);
  RunOptions options;
  options.args = {"pipe", "1", "1"};
  options.unprivileged = true;
  options.timeout_seconds = 30;  // a run that waits for a writer of its own pipe hangs
  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run without the right to pass over permissions", run.refused)) return;

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 38);
  EXPECT_EQ(report_head(run.err),
            in_dir("forrtl: severe (38): error during write, unit 11, file {dir}/pipe\n", dir));
}

// Run A is stopped before its Hessian stage by a Hessian file that is a pipe, holding the results
// file with the energy, gradient and zero records in it; run B is started on the same file.
TEST(TwoRuns, TheSecondWaitsForTheFirstAndAnInterruptedWaitChangesNothing) {
  constexpr int natom = 3;
  for (bool interrupt_second : {false, true}) {
    SCOPED_TRACE(interrupt_second ? "B is interrupted while it waits" : "B waits, then runs");
    ScratchDir a_dir;
    ScratchDir b_dir;
    write_sample_inputs(a_dir, natom, false);
    ASSERT_EQ(mkfifo((a_dir / "hessian").c_str(), 0644), 0);
    write_sample_inputs(b_dir, 1);
    const std::optional<std::string> a_log = a_dir.read("xtbout");  // (its Hessian file is a pipe)
    const std::optional<std::string> a_gradient = a_dir.read("gradient");
    const auto b_inputs = inputs_of(b_dir);
    const std::string shared = real_path(a_dir.path()) + "/two.out";
    const std::string a_prefix =
        sample_results(natom, true).substr(0, std::size_t(bytes_before_triangle(natom)));

    std::optional<RunResult> b_run;
    std::atomic<pid_t> b_pid{0};
    std::thread second;
    RunOptions a;
    a.args = {"two.out", std::to_string(natom), "2"};
    a.while_running = [&](pid_t a_pid) {
      wait_for_size(a_pid, shared, bytes_before_triangle(natom));
      second = std::thread([&] {
        RunOptions b;
        b.args = {shared, "1", "2"};
        b.while_running = [&](pid_t pid) { b_pid = pid; };
        b_run = run_quillon(b_dir, b);
      });
      while (b_pid == 0) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(wait_until_open(b_pid, shared));
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(still_running(b_pid)) << "B did not wait for A";
      EXPECT_EQ(a_dir.read("two.out"), a_prefix) << "B touched the file while A held it";
      if (interrupt_second) {
        kill(b_pid, SIGINT);
        wait_until_ended(b_pid, "the interrupted B");
        EXPECT_EQ(a_dir.read("two.out"), a_prefix) << "the interrupted B changed the file";
      }
      // A goes on: its Hessian file arrives.
      const int feed = open_fifo_for_writing(a_pid, a_dir / "hessian");
      if (feed < 0) return;
      feed_fifo(a_pid, feed, sample_hessian(natom));
      close(feed);
    };
    RunResult a_run = run_quillon(a_dir, a);
    if (second.joinable()) second.join();

    EXPECT_EQ(a_run.exit_status, 0) << a_run.err;
    ASSERT_TRUE(b_run.has_value());
    if (interrupt_second) {
      EXPECT_EQ(b_run->exit_status, 1);
      expect_report(b_run->err, "forrtl: error (69): process interrupted (SIGINT)\n");
      EXPECT_EQ(a_dir.read("two.out"), sample_results(natom, true));
    } else {
      EXPECT_EQ(b_run->exit_status, 0) << b_run->err;
      EXPECT_EQ(a_dir.read("two.out"), sample_results(1, true));
    }
    expect_inputs_unchanged(b_dir, b_inputs);
    EXPECT_EQ(a_dir.read("xtbout"), a_log);
    EXPECT_EQ(a_dir.read("gradient"), a_gradient);
  }
}

TEST(RefusedResultsFile, AFileThatTheOpenCreatedIsRemovedAgain) {
  struct Case {
    const char* condition;
    std::vector<std::string> args;
    CaseSetup setup;  // beyond the sample inputs of three atoms
    std::string head;
    std::string created;  // the file the open created
  };
  const Case cases[] = {
      {"a symbolic link to the absent Hessian file",
       {"out", "3", "2"},
       [](const ScratchDir& dir, RunOptions&) {
         std::filesystem::remove(dir / "hessian");
         std::filesystem::create_symlink("hessian", dir / "out");
       },
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/out\n",
       "hessian"},
      {"a new file that the umask leaves unwritable",
       {"new.txt", "3", "2"},
       [](const ScratchDir&, RunOptions& options) {
         options.umask = 0222;
         options.unprivileged = true;
       },
       "forrtl: severe (38): error during write, unit 11, file {dir}/new.txt\n",
       "new.txt"},
  };
  SkippedCases skipped(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    CaseRun prepared(3, c.args, c.setup);
    const ScratchDir& dir = prepared.dir;
    const auto inputs = inputs_of(dir);
    const std::vector<std::string> names = dir.names();
    RunResult run = run_quillon(dir, prepared.options);
    if (skipped.skip(c.condition, run.refused)) continue;

    EXPECT_EQ(run.exit_status, std::stoi(c.head.substr(c.head.find('(') + 1)));
    EXPECT_EQ(report_head(run.err), in_dir(c.head, dir));
    EXPECT_FALSE(std::filesystem::exists(dir / c.created));
    EXPECT_EQ(dir.names(), names);
    expect_inputs_unchanged(dir, inputs);
  }
}

// While the run waits to write into a full pipe, the input it reads is open: for reading only.
TEST(Inputs, AreOpenedForReadingOnly) {
  struct Case {
    const char* input;
    int natom;
    const char* norder;
  };
  // 2000 atoms: the gradient records alone overfill a pipe. 60 atoms: the Hessian triangle does.
  for (Case c : {Case{"gradient", 2000, "1"}, Case{"hessian", 60, "2"}}) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    write_sample_inputs(dir, c.natom, std::string(c.norder) == "2");
    ResultsPipe results(dir / "pipe");
    const std::string input = real_path(dir.path()) + "/" + c.input;
    int flags = -1;
    RunOptions options;
    options.args = {results.path(), std::to_string(c.natom), c.norder};
    options.while_running = [&](pid_t pid) {
      EXPECT_TRUE(wait_until_open(pid, input, false)) << "the run never opened " << input;
      flags = open_flags(pid, input);
      results.read_to_end(pid);
    };
    RunResult run = run_quillon(dir, options);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(flags, -1);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  }
}

}  // namespace
}  // namespace quillon::testing
