// Where an ending's message or report goes, and that it goes whole: after the last record when
// standard output or error is the results file itself, whole however long the names in it, and
// the fatal report alone when a signal comes while it waits to be written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"

namespace quillon::testing {
namespace {

TEST(StreamAsResultsFile, TheRunsOwnTextGoesAfterTheLastRecord) {
  enum class Ending { missing_hessian, fatal, interrupted };
  struct Case {
    const char* name;  // the results file: the stream itself
    Ending ending;
  };
  for (Case c : {Case{"/dev/stdout", Ending::missing_hessian}, Case{"/dev/stderr", Ending::fatal},
                 Case{"/dev/stderr", Ending::interrupted}}) {
    SCOPED_TRACE(std::string(c.name) + ", ending " + std::to_string(static_cast<int>(c.ending)));
    ScratchDir dir;
    const int natom = c.ending == Ending::interrupted ? 300 : 3;
    write_sample_inputs(dir, natom, c.ending != Ending::missing_hessian);
    if (c.ending == Ending::fatal) dir.write("hessian", hessian_bad_on_third_record(natom));
    const std::string log = dir / "log";
    dir.write("log", "");
    RunOptions options;
    options.args = {c.name, std::to_string(natom), "2"};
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
    }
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

}  // namespace
}  // namespace quillon::testing
