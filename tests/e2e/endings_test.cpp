// Where an ending's message or report goes, and that it goes whole: after the last record when
// standard output or error is the results file itself, whole however long the names in it, and
// the fatal report alone when a signal comes while it waits to be written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"
#include "fault_injection/services.h"
#include "support/emulation.h"

namespace quillon::testing {
namespace {

TEST(StreamAsResultsFile, TheRunsOwnTextGoesAfterTheLastRecord) {
  // fatal_in_triangle: the Hessian file's last value is bad, so that triangle records are in the
  // file when it is cut back. interrupted_in_record: the fault-injection program writes half of
  // the first gradient record, and SIGINT comes at the write of its rest. In both the closing of
  // the files must not cut the report away again.
  enum class Ending {
    missing_hessian,
    fatal,
    interrupted,
    fatal_in_triangle,
    interrupted_in_record
  };
  struct Case {
    const char* name;  // the results file: the stream itself
    Ending ending;
  };
  for (Case c :
       {Case{"/dev/stdout", Ending::missing_hessian}, Case{"/dev/stderr", Ending::fatal},
        Case{"/dev/stderr", Ending::interrupted}, Case{"/dev/stderr", Ending::fatal_in_triangle},
        Case{"/dev/stderr", Ending::interrupted_in_record}}) {
    SCOPED_TRACE(std::string(c.name) + ", ending " + std::to_string(static_cast<int>(c.ending)));
    ScratchDir dir;
    const int natom = c.ending == Ending::interrupted ? 300 : 3;
    write_sample_inputs(dir, natom, c.ending != Ending::missing_hessian);
    if (c.ending == Ending::fatal) dir.write("hessian", hessian_bad_on_third_record(natom));
    if (c.ending == Ending::fatal_in_triangle) {
      std::string hessian = sample_hessian(natom);
      dir.write("hessian", hessian.replace(hessian.rfind(' ') + 1, std::string::npos, "abc\n"));
    }
    const std::string log = dir / "log";
    dir.write("log", "");
    RunOptions options;
    options.args = {c.name, std::to_string(natom), "2"};
    if (c.ending == Ending::interrupted_in_record) {
      options.program = QUILLON_FAULT_BINARY;
      options.program_is_built = true;
      options.env = {std::string(fault_injection::plan_variable) +
                     "=short=write:2 raise=write:3:" + std::to_string(SIGINT)};
    }
    (std::string(c.name) == "/dev/stdout" ? options.stdout_file : options.stderr_file) = log;
    const off_t mid_run = bytes_before_triangle(natom) + record_bytes * 1000;
    if (c.ending == Ending::interrupted) {
      options.while_running = [&](pid_t pid) {
        wait_for_size(pid, log, mid_run);
        kill(pid, SIGTERM);
      };
    }
    RunResult run = run_quillon(dir, options);

    const std::string text = dir.read("log").value_or("");
    const std::string full = sample_results(natom, true);
    const std::size_t records_end = std::min(text.find("forrtl"), text.size());
    switch (c.ending) {
      case Ending::missing_hessian:
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(text, full.substr(0, std::size_t(bytes_before_triangle(natom))) +
                            " Error: hessian is not existed in current folder!\n");
        break;
      case Ending::fatal:
      case Ending::fatal_in_triangle:
        EXPECT_EQ(run.exit_status, 59);
        EXPECT_EQ(text.substr(0, records_end),
                  full.substr(0, std::size_t(bytes_before_triangle(natom))));
        expect_report(text.substr(records_end),
                      in_dir("forrtl: severe (59): list-directed I/O syntax error, unit 10, file "
                             "{dir}/hessian\n",
                             dir));
        break;
      case Ending::interrupted:
        // Sent while the Hessian file is read: the triangle records go again, and the report
        // follows the zero blocks.
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(text.substr(0, records_end),
                  full.substr(0, std::size_t(bytes_before_triangle(natom))));
        expect_report(text.substr(records_end), "forrtl: error (78): process killed (SIGTERM)\n");
        break;
      case Ending::interrupted_in_record:
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(text.substr(0, records_end), energy_record(sample_energy));
        expect_report(text.substr(records_end),
                      "forrtl: error (69): process interrupted (SIGINT)\n");
        break;
    }
  }
}

// A standard stream that is a regular file other than the results file is written where its
// offset stands, as any program's stream is: here at its start (the harness opens it for writing
// without appending), over the text it held. Only the results file itself is written after its
// last record.
TEST(StreamAsResultsFile, AnotherRegularFileGetsTheTextAtItsOwnOffset) {
  for (int stream : {1, 2}) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    ScratchDir dir;
    write_sample_inputs(dir, 3, stream == 2);
    if (stream == 2) dir.write("hessian", hessian_bad_on_third_record(3));
    const std::string earlier(20000, '#');
    dir.write("log", earlier);
    RunOptions options;
    options.args = {"r.txt", "3", "2"};
    (stream == 1 ? options.stdout_file : options.stderr_file) = dir / "log";
    options.timeout_seconds = 60;
    RunResult run = run_quillon(dir, options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, stream == 1 ? 1 : 59);
    const std::string text = dir.read("log").value_or("");
    const std::size_t written = std::min(text.find('#'), text.size());
    if (stream == 1) {
      EXPECT_EQ(text.substr(0, written), " Error: hessian is not existed in current folder!\n");
    } else {
      expect_report(text.substr(0, written),
                    in_dir("forrtl: severe (59): list-directed I/O syntax error, unit 10, file "
                           "{dir}/hessian\n",
                           dir));
    }
    EXPECT_EQ(text.substr(written), earlier.substr(std::min(written, earlier.size())));
    EXPECT_EQ(dir.read("r.txt"),
              sample_results(3, true).substr(0, std::size_t(bytes_before_triangle(3))));
  }
}

// A directory whose path is `levels` * 3765 bytes longer than its base, reached through a chain of
// symbolic links "s" (each path the test uses stays short); removed again with everything in it.
class DeepDirectory {
 public:
  DeepDirectory(const ScratchDir& dir, int levels) : base_(dir.path()), levels_(levels) {
    for (int level = 0; level < levels_; ++level) {
      std::filesystem::create_directories(top(level) + "/" + chain());
      std::filesystem::create_directory_symlink(chain(), top(level) + "/s");
    }
  }
  ~DeepDirectory() {
    for (int level = levels_ - 1; level >= 0; --level) {
      for (int depth = components; depth > 0; --depth) {
        std::string path = top(level);
        for (int i = 0; i < depth; ++i) path += "/" + component;
        std::filesystem::remove(path);
      }
      std::filesystem::remove(top(level) + "/s");
    }
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  // The deepest directory, through the links.
  std::string path() const { return top(levels_); }

 private:
  static constexpr int components = 15;
  inline static const std::string component = std::string(250, 'd');

  static std::string chain() {
    std::string text = component;
    for (int i = 1; i < components; ++i) text += "/" + component;
    return text;
  }
  // The directory where level `level` starts: the base, then `level` links.
  std::string top(int level) const {
    std::string path = base_;
    for (int i = 0; i < level; ++i) path += "/s";
    return path;
  }

  std::string base_;
  int levels_;
};

TEST(LongNames, AReportIsWrittenWholeWhateverTheLengthOfTheNames) {
  ScratchDir dir;
  const std::string long_name(40000, 'a');
  {
    SCOPED_TRACE("a long results name");
    RunOptions options;
    options.args = {long_name, "3", "2"};
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 43);
    expect_report(run.err, "forrtl: severe (43): file name specification error, unit 11, file " +
                               real_path(dir.path()) + "/" + long_name + "\n");
  }
  {
    SCOPED_TRACE("a long HOME");
    RunOptions options;
    options.args = {"~/r.txt", "3", "2"};
    options.home = "/" + long_name;
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 43);
    expect_report(run.err, "forrtl: severe (43): file name specification error, unit 11, file /" +
                               long_name + "/r.txt\n");
  }
  {
    SCOPED_TRACE("a deep working directory");
    DeepDirectory deep(dir, 9);
    RunOptions options;
    options.args = {"r.txt", "3", "2"};
    options.cwd = deep.path();
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 43);
    const std::string head = report_head(run.err);
    EXPECT_GT(head.size(), 32768u);  // more than the report buffer holds
    EXPECT_TRUE(head.ends_with("/r.txt\n")) << head.size() << " bytes";
    expect_report(run.err, head);
  }
}

TEST(FatalReport, ASignalWhileTheReportWaitsForRoomDoesNotReplaceIt) {
  ScratchDir dir;
  RunOptions options;
  options.args = {"absent/r.txt", "1", "1"};
  options.stderr_full = true;
  options.while_running = [](pid_t pid) {
    // The run sleeps only in its first write to standard error, the system error line.
    while (still_running(pid) && process_state(pid) != 'S') {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  RunResult run = run_quillon(dir, options);

  EXPECT_EQ(run.exit_status, 29);
  const std::size_t dots = run.err.find_first_not_of('.');
  ASSERT_NE(dots, std::string::npos);
  expect_report(run.err.substr(dots),
                in_dir("forrtl: No such file or directory\n"
                       "forrtl: severe (29): file not found, unit 11, file {dir}/absent/r.txt\n",
                       dir));
}

// While the SIGINT report waits for room on a full standard-error pipe, a second signal (SIGTERM,
// which has a report of its own; a real-time signal, which would end the run by itself) is held
// back: the one report is SIGINT's, and the status is 1.
TEST(InterruptionReport, ASecondSignalWhileItWaitsForRoomIsHeldBack) {
  constexpr int natom = 300;
  for (int second : signals_the_emulator_carries({SIGTERM, SIGRTMIN})) {
    SCOPED_TRACE(strsignal(second));
    ScratchDir dir;
    write_sample_inputs(dir, natom);
    RunOptions options;
    options.args = {"r.txt", std::to_string(natom), "2"};
    options.stderr_full = true;
    options.timeout_seconds = 60;
    const std::string results = dir / "r.txt";
    options.while_running = [&](pid_t pid) {
      wait_for_size(pid, results, bytes_before_triangle(natom) + 61 * 1000);
      kill(pid, SIGINT);
      // The run writes to files that never make it wait: it sleeps in the report's write.
      const auto deadline = std::chrono::steady_clock::now() + patience;
      while (still_running(pid) && process_state(pid) != 'S') {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the run never waited to write its report";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(pid, second);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    RunResult run = run_quillon(dir, options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    EXPECT_EQ(run.exit_status, 1);
    const std::size_t dots = run.err.find_first_not_of('.');
    ASSERT_NE(dots, std::string::npos);
    expect_report(run.err.substr(dots), "forrtl: error (69): process interrupted (SIGINT)\n");
    EXPECT_EQ(difference(
                  dir.read("r.txt"),
                  sample_results(natom, true).substr(0, std::size_t(bytes_before_triangle(natom)))),
              "");
  }
}

}  // namespace
}  // namespace quillon::testing
