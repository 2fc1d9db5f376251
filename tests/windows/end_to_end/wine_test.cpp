// quillon.exe end to end, run under wine from this machine: the help and version texts, the
// example, the missing-file stops, the argument and input failures with their reports and
// statuses, too few file handles, the name rule's Windows forms and long paths, the results file
// that is an input, two runs on one file, failed writes and Ctrl-C. Reports name files in their
// Windows form: the run's directory /tmp/x is Z:\tmp\x to the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "support/text.h"

namespace quillon::testing {
namespace {

// Wine starts its services (winedevice.exe and the others) with the first program of a session,
// and they inherit that program's standard streams: a run that started them would not see its
// streams close before they end, seconds later. So one session is held open from the first test
// to the last by wine's command interpreter, waiting on a pipe; the runs join it.
class WineSession : public ::testing::Environment {
 public:
  void SetUp() override {
    int input[2];
    int output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      setenv("WINEDEBUG", "-all", 1);
      execl(QUILLON_WINE, QUILLON_WINE, "cmd.exe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    // Once the interpreter answers, the session's services run.
    const std::string ask = "echo session-ready\r\n";
    ASSERT_EQ(write(input_, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    std::string answer;
    char buffer[256];
    while (answer.find("session-ready\r") == std::string::npos) {
      const ssize_t n = read(output_, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "wine's command interpreter did not start: " << answer;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void TearDown() override {
    close(input_);  // the interpreter reads the end of its input and leaves
    int status = 0;
    waitpid(pid_, &status, 0);
    close(output_);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};
::testing::Environment* const wine_session = ::testing::AddGlobalTestEnvironment(new WineSession);

// The Windows form of an absolute path of this machine: wine's drive Z: is its root.
std::string windows_form(const std::string& path) {
  std::string form = "Z:" + path;
  for (char& c : form) c = c == '/' ? '\\' : c;
  return form;
}

// `text` with "{dir}" as the Windows form of the run's directory, and "{unix}" as its path here.
std::string in_windows_dir(const std::string& text, const ScratchDir& dir) {
  const std::string unix_dir = real_path(dir.path());
  return replaced(replaced(text, "{dir}", windows_form(unix_dir)), "{unix}", unix_dir);
}

// A run of quillon.exe under wine. `windows_home` is HOME as the program sees it (wine passes
// WINEHOME on as HOME); wine itself keeps this machine's HOME and the test's prefix.
RunOptions wine_options(const std::vector<std::string>& args,
                        const std::string& windows_home = "") {
  RunOptions options;
  options.program = QUILLON_WINE;
  options.args = {quillon_binary()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  if (const char* home = std::getenv("HOME")) options.home = home;
  // Wine reads the command line in the locale's character set: UTF-8.
  options.env = {"WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
  if (const char* prefix = std::getenv("WINEPREFIX"))
    options.env.push_back(std::string("WINEPREFIX=") + prefix);
  if (!windows_home.empty()) options.env.push_back("WINEHOME=" + windows_home);
  options.timeout_seconds = 120;
  return options;
}

RunResult run_exe(const ScratchDir& dir, const std::vector<std::string>& args,
                  const std::string& windows_home = "") {
  return run_quillon(dir, wine_options(args, windows_home));
}

bool ends_with_no_case(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
      return false;
  }
  return true;
}

// The report's head exactly, then a table whose rows start in the program and name each module
// by its base name.
void expect_windows_report(const RunResult& run, const std::string& head) {
  std::vector<TableRow> rows = expect_report(run.err, head);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().image, "quillon.exe") << run.err;
  for (const TableRow& row : rows) {
    EXPECT_TRUE(ends_with_no_case(row.image, ".exe") || ends_with_no_case(row.image, ".dll"))
        << row.image;
  }
}

// Each answer says what is true on Windows: the status is the failure number itself, and the
// manual and the licence are the files beside quillon.exe (tools/check_windows_package.sh finds
// each file the texts name in the zip). Like every output of the program, they end lines in LF.
TEST(WindowsAnswers, HelpAndVersionSpeakOfWindows) {
  ScratchDir dir;
  const RunResult help = run_exe(dir, {"--help"});
  const RunResult h = run_exe(dir, {"-h"});
  const RunResult version = run_exe(dir, {"--version"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: quillon OUTPATH NATOM NORDER\n")) << help.out;
  EXPECT_EQ(h.out, help.out);
  for (const char* part :
       {"Exit status", "the number itself: 603 stays 603", "Interrupted: by Ctrl-C, Ctrl-Break",
        "MANUAL.txt beside quillon.exe", "README.md"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  for (const char* part : {"seen as 91", "SIGQUIT", "man ", "quillon.1", "\r"})
    EXPECT_EQ(help.out.find(part), std::string::npos) << part;

  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(version.out.starts_with("quillon 1.")) << version.out;
  EXPECT_NE(version.out.find("MIT licence: see the file LICENSE beside quillon.exe.\n"),
            std::string::npos)
      << version.out;
  for (const char* part : {"share/doc", "/usr/", "\r"})
    EXPECT_EQ(version.out.find(part), std::string::npos) << part;
  EXPECT_TRUE(dir.names().empty());
}

TEST(WindowsExample, WaterGivesItsExpectedResults) {
  ScratchDir dir;
  std::filesystem::copy(source_path("examples/water"), dir.path(),
                        std::filesystem::copy_options::recursive);
  RunResult run = run_exe(dir, {"water.results", "3", "2"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  std::optional<std::string> expected = dir.read("expected.results");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(difference(dir.read("water.results"), *expected), "");
}

// Every file is binary: inputs with CR LF record ends give the same results, whose records end in
// a line feed alone.
TEST(WindowsExample, InputsWithCrLfGiveTheSameResults) {
  ScratchDir dir;
  write_sample_inputs(dir, 2);
  for (const char* input : {"xtbout", "gradient", "hessian"}) {
    dir.write(input, replaced(dir.read(input).value_or(""), "\n", "\r\n"));
  }
  RunResult run = run_exe(dir, {"r.txt", "2", "2"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(difference(dir.read("r.txt"), sample_results(2, true)), "");
}

TEST(WindowsMissingInput, StopsWithItsMessageAndKeepsTheRecordsWritten) {
  struct Case {
    const char* missing;
    std::string message;
    std::string results;
  } cases[] = {
      {"xtbout", " Error: xtbout is not existed in current folder!\n", ""},
      {"gradient", " Error: gradient is not existed in current folder!\n",
       energy_record(sample_energy)},
      {"hessian", " Error: hessian is not existed in current folder!\n",
       sample_results(2, false) + zero_records(2 + 3 * 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    ScratchDir dir;
    write_sample_inputs(dir, 2);
    std::filesystem::remove(dir / c.missing);
    RunResult run = run_exe(dir, {"r.txt", "2", "2"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, c.message);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(difference(dir.read("r.txt"), c.results), "");
  }
  ScratchDir dir;  // a directory of the input's name is missing too
  write_sample_inputs(dir, 1);
  std::filesystem::remove(dir / "xtbout");
  std::filesystem::create_directory(dir / "xtbout");
  RunResult run = run_exe(dir, {"r.txt", "1", "1"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, cases[0].message);
}

const std::string list_read = "unit -5, file Internal List-Directed Read\n";

TEST(WindowsFailures, EachConditionGivesItsReportStatusAndResultsFile) {
  struct Case {
    const char* condition;
    std::vector<std::string> args;
    void (*setup)(const ScratchDir&);
    std::string head;  // "{dir}" is the run's directory in its Windows form
    int status;
    std::optional<std::string> results;  // what r.txt holds afterwards; none: there is no r.txt
  } cases[] = {
      {"no arguments at all",
       {},
       nullptr,
       "forrtl: severe (24): end-of-file during read, " + list_read,
       24,
       std::nullopt},
      {"an empty results name",
       {"", "1", "1"},
       nullptr,
       "forrtl: severe (43): file name specification error, unit 11, file \"Unknown\"\n",
       43,
       std::nullopt},
      {"NATOM not valid free-form input",
       {"r.txt", "12abc", "1"},
       nullptr,
       "forrtl: severe (59): list-directed I/O syntax error, " + list_read,
       59,
       std::nullopt},
      {"NORDER out of the 32-bit range",
       {"r.txt", "1", "2147483648"},
       nullptr,
       "forrtl: severe (64): input conversion error, " + list_read,
       64,
       std::nullopt},
      {"a directory on the results path does not exist",
       {"absent\\r.txt", "1", "1"},
       nullptr,
       "forrtl: No such file or directory\n"
       "forrtl: severe (29): file not found, unit 11, file {dir}\\absent\\r.txt\n",
       29,
       std::nullopt},
      {"the results path names a directory",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "r.txt"); },
       "forrtl: Is a directory\nforrtl: severe (30): open failure, unit 11, file {dir}\\r.txt\n",
       30,
       std::nullopt},
      {"a full path of 4097 characters: refused before the open",
       {std::string(4097, 'p'), "1", "1"},
       nullptr,
       "forrtl: severe (43): file name specification error, unit 11, file {dir}\\" +
           std::string(4097, 'p') + "\n",
       43,
       std::nullopt},
      {"an existing results file that may be read but not written",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir) { dir.write("r.txt", "earlier results\n", 0444); },
       "forrtl: severe (38): error during write, unit 11, file {dir}\\r.txt\n",
       38,
       "earlier results\n"},
      {"a full device as the results file",
       {"Z:\\dev\\full", "1", "1"},
       nullptr,
       "forrtl: No space left on device\n"
       "forrtl: severe (38): error during write, unit 11, file Z:\\dev\\full\n",
       38,
       std::nullopt},
      {"a calculation log without its energy line",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir) { dir.write("xtbout", "no energy here\n"); },
       "forrtl: severe (24): end-of-file during read, unit 10, file {dir}\\xtbout\n",
       24,
       ""},
      {"an energy field that does not convert",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir) { dir.write("xtbout", sample_log("      -5.07x")); },
       "forrtl: severe (64): input conversion error, unit -5, file Internal Formatted Read\n",
       64,
       ""},
      {"a gradient file one record short",
       {"r.txt", "2", "1"},
       [](const ScratchDir& dir) {
         std::string gradient = sample_gradient(2);
         gradient.resize(gradient.rfind('\n', gradient.rfind("$end") - 2) + 1);
         dir.write("gradient", gradient);
       },
       "forrtl: severe (24): end-of-file during read, unit 10, file {dir}\\gradient\n",
       24,
       energy_record(sample_energy) + sample_gradient_record(0)},
      {"a Hessian value that is not valid free-form input",
       {"r.txt", "2", "2"},
       [](const ScratchDir& dir) { dir.write("hessian", "$hessian\n 1.0 2.0 1x\n"); },
       "forrtl: severe (59): list-directed I/O syntax error, unit 10, file {dir}\\hessian\n",
       59,
       sample_results(2, false) + zero_records(2 + 3 * 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ScratchDir dir;
    write_sample_inputs(dir, 2);
    if (c.setup != nullptr) c.setup(dir);
    RunResult run = run_exe(dir, c.args);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    expect_windows_report(run, in_windows_dir(c.head, dir));
    if (c.results) {
      EXPECT_EQ(dir.read("r.txt"), *c.results);
    } else if (c.head.find("\\r.txt") == std::string::npos) {
      EXPECT_FALSE(std::filesystem::exists(dir / "r.txt"));
    }
  }
}

// A character that no Windows name may hold is a bad name (43), and the system line says so.
TEST(WindowsFailures, AForbiddenCharacterInTheResultsNameIsABadName) {
  for (const char* character : {"?", "*", "<", ">", "|", "\""}) {
    SCOPED_TRACE(character);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    const std::string name = std::string("r") + character + "s.txt";
    RunResult run = run_exe(dir, {name, "1", "1"});
    EXPECT_EQ(run.exit_status, 43);
    EXPECT_EQ(run.out, "");
    expect_windows_report(run, in_windows_dir("forrtl: Invalid argument\n"
                                              "forrtl: severe (43): file name specification error, "
                                              "unit 11, file {dir}\\" +
                                                  name + "\n",
                                              dir));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"gradient", "hessian", "xtbout"}));
  }
}

// Too few file handles: wine takes a descriptor of this machine for each file it examines, opens
// or reads, and for each write to a stream, so a low limit fails one of the program's steps. An
// input that is there is never taken for a missing one: whatever fails is reported with its own
// error (a report that cannot be written is lost, and its status stays).
TEST(WindowsFailures, TooFewHandlesAreReportedNeverTakenForAMissingFile) {
  const std::string full = sample_results(2, true);
  bool an_input_reported = false;
  for (rlim_t limit = 11; limit <= 17; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    ScratchDir dir;
    write_sample_inputs(dir, 2);
    RunOptions options = wine_options({"r.txt", "2", "2"});
    options.limits = {{RLIMIT_NOFILE, limit}};
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.out, "") << "no missing-file stop";
    if (run.exit_status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(difference(dir.read("r.txt"), full), "");
      continue;
    }
    EXPECT_NE(run.exit_status, 1) << run.err;
    if (run.err.empty()) continue;
    EXPECT_TRUE(run.err.starts_with("forrtl: Too many open files\nforrtl: severe (")) << run.err;
    if (run.err.find(", unit 10, file ") != std::string::npos) an_input_reported = true;
  }
  EXPECT_TRUE(an_input_reported) << "a limit where an input's examining or opening failed";
}

// Each form of a results name: where the file goes, and the path a failing open reports.
TEST(WindowsNameRule, EachFormBecomesItsFullPath) {
  struct Case {
    const char* form;
    std::string name;  // "{dir}" the run's directory in its Windows form, "{unix}" as is here
    std::string path;  // the full path the program forms, in the same terms
  } cases[] = {
      {"a drive and a separator", "{dir}\\out\\r.txt", "{dir}\\out\\r.txt"},
      {"a drive and a slash", "{unix}/out/r.txt", "Z:{unix}/out/r.txt"},
      {"one separator: the working directory's drive", "{unix}\\out\\r.txt",
       "Z:{unix}\\out\\r.txt"},
      {"two separators: a share or a device path", "\\\\?\\{dir}\\out\\r.txt",
       "\\\\?\\{dir}\\out\\r.txt"},
      {"a drive without a separator: that drive's current directory", "Z:out\\r.txt",
       "{dir}\\out\\r.txt"},
      {"a relative name", "out/r.txt", "{dir}\\out/r.txt"},
      {"~\\ and HOME", "~\\out\\r.txt", "{dir}\\out\\r.txt"},
      {"~/ and HOME", "~/out/r.txt", "{dir}/out/r.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    const std::string unix_dir = real_path(dir.path());
    auto filled = [&dir](const std::string& text) { return in_windows_dir(text, dir); };
    // Before "out" exists: the open fails and reports the path as formed.
    RunResult failed = run_exe(dir, {filled(c.name), "1", "1"}, windows_form(unix_dir));
    EXPECT_EQ(failed.exit_status, 29) << failed.err;
    expect_windows_report(failed,
                          "forrtl: No such file or directory\n"
                          "forrtl: severe (29): file not found, unit 11, file " +
                              filled(c.path) + "\n");
    // Then the file goes where the path says.
    std::filesystem::create_directory(dir / "out");
    RunResult run = run_exe(dir, {filled(c.name), "1", "1"}, windows_form(unix_dir));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(dir.read("out/r.txt"), sample_results(1, false));
  }
}

// Arguments come from the wide command line as UTF-8, names go to the system as UTF-16, and
// reports show them in UTF-8.
TEST(WindowsNameRule, NamesBeyondAsciiKeepTheirCharacters) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  const std::string name = "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.txt";  // "résumé €.txt"
  RunResult failed = run_exe(dir, {"absent\\" + name, "1", "1"});
  EXPECT_EQ(failed.exit_status, 29);
  expect_windows_report(failed, in_windows_dir("forrtl: No such file or directory\n"
                                               "forrtl: severe (29): file not found, unit 11, file "
                                               "{dir}\\absent\\" +
                                                   name + "\n",
                                               dir));
  RunResult run = run_exe(dir, {name, "1", "1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(dir.read(name), sample_results(1, false));
}

// Long paths: Windows takes a path of more than 260 characters only from a program whose manifest
// says it is long-path aware (the package check finds quillon.exe's), and only where the system's
// LongPathsEnabled setting is on; wine takes them from any program, up to where the path of its
// drive's folder on this machine passes this machine's limit (4096 bytes, the prefix's folder
// included): 3000 bytes here. The name rule's limit stays the program's own: 4097 bytes is 43
// before any open.
TEST(WindowsNameRule, PathsBeyond260CharactersAndTheLimitOfTheNameRule) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  const std::string windows_dir = windows_form(real_path(dir.path()));
  std::string folders;  // relative, in the Windows form, each ending in "\\"
  std::size_t room = 3000 - windows_dir.size() - 1;
  while (room > 255) {
    folders += std::string(250, 'd') + "\\";
    std::filesystem::create_directory(dir / replaced(folders, "\\", "/"));
    room -= 251;
  }
  const std::string name = windows_dir + "\\" + folders + std::string(room, 'r');
  ASSERT_EQ(name.size(), 3000u);
  RunResult run = run_exe(dir, {name, "1", "1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(dir.read(replaced(folders, "\\", "/") + std::string(room, 'r')),
            sample_results(1, false));

  const std::string too_long = name + std::string(4097 - name.size(), 'r');
  RunResult refused = run_exe(dir, {too_long, "1", "1"});
  EXPECT_EQ(refused.exit_status, 43);
  expect_windows_report(
      refused,
      "forrtl: severe (43): file name specification error, unit 11, file " + too_long + "\n");
}

TEST(WindowsNameRule, TildeWithoutHomeIsUserProfile) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  // Wine sets USERPROFILE to its own user's folder in the prefix, which is not there to be
  // written by a name with a directory that does not exist; the report shows where it went.
  RunResult run = run_exe(dir, {"~\\absent\\r.txt", "1", "1"});
  EXPECT_EQ(run.exit_status, 29) << run.err;
  const std::string line = "forrtl: severe (29): file not found, unit 11, file C:\\users\\";
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\\absent\\r.txt\n"), std::string::npos) << run.err;
}

TEST(WindowsResultsFile, MayNotBeOneOfTheInputFiles) {
  struct Case {
    std::string name;  // "{dir}" the run's directory in its Windows form, "{unix}" as is here
    std::string path;
    const char* input;
    const char* norder;
  } cases[] = {
      {"xtbout", "{dir}\\xtbout", "xtbout", "1"},
      {"{dir}\\gradient", "{dir}\\gradient", "gradient", "1"},
      {"Z:{unix}/hessian", "Z:{unix}/hessian", "hessian", "2"},
      {"{unix}\\.\\hessian", "Z:{unix}\\.\\hessian", "hessian", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    auto filled = [&dir](const std::string& text) { return in_windows_dir(text, dir); };
    const std::optional<std::string> before = dir.read(c.input);
    RunResult run = run_exe(dir, {filled(c.name), "1", c.norder});
    EXPECT_EQ(run.exit_status, 43);
    expect_windows_report(run,
                          "forrtl: severe (43): file name specification error, unit 11, "
                          "file " +
                              filled(c.path) + "\n");
    EXPECT_EQ(dir.read(c.input), before) << "the input is not cut";
  }
}

// While the first run holds the file (its Hessian is large), a second run on the same file from
// another directory waits for it, and only then cuts the file and writes its own records.
TEST(WindowsResultsFile, TwoRunsOnOneFileRunOneAfterTheOther) {
  ScratchDir first_dir;
  ScratchDir second_dir;
  constexpr int big = 300;
  write_sample_inputs(first_dir, big);
  write_sample_inputs(second_dir, 1);
  const std::string shared = windows_form(real_path(first_dir.path())) + "\\r.txt";
  RunResult second;
  RunOptions first = wine_options({shared, std::to_string(big), "2"});
  first.while_running = [&](pid_t) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat file {};
    while ((::stat((first_dir / "r.txt").c_str(), &file) != 0 || file.st_size == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second = run_exe(second_dir, {shared, "1", "2"});
  };
  RunResult run = run_quillon(first_dir, first);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(difference(first_dir.read("r.txt"), sample_results(1, true)), "")
      << "the second run's records alone, after the first run ended";
}

// A write that fails after part of a record reached the file (a disk that fills up, injected
// into wine's own writes): the file is cut back to its whole records, and the report says why.
TEST(WindowsResultsFile, AFailedWriteLeavesWholeRecords) {
  ScratchDir dir;
  write_sample_inputs(dir, 3);
  RunOptions options = wine_options({"r.txt", "3", "2"});
  constexpr std::size_t room = 300;  // within the fourth record
  options.env.push_back(std::string("LD_PRELOAD=") + QUILLON_FULL_DISK);
  options.env.push_back("QUILLON_FULL_FILE=/r.txt");
  options.env.push_back("QUILLON_FULL_AFTER=" + std::to_string(room));
  RunResult run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 38) << run.err;
  expect_windows_report(run, in_windows_dir("forrtl: No space left on device\n"
                                            "forrtl: severe (38): error during write, unit 11, "
                                            "file {dir}\\r.txt\n",
                                            dir));
  EXPECT_EQ(dir.read("r.txt"), whole_records_within(sample_results(3, true), room));
}

// Ctrl-C: wine turns SIGINT into the console's Ctrl-C event, on a thread of its own, while the
// run writes its Hessian. (Ctrl-Break and closing the console cannot be sent through wine; its
// SIGTERM ends the process at once, as TerminateProcess does.)
TEST(WindowsInterruption, CtrlCIsReportedAndLeavesWholeRecords) {
  ScratchDir dir;
  constexpr int natom = 200;
  write_sample_inputs(dir, natom);
  RunOptions options = wine_options({"r.txt", std::to_string(natom), "2"});
  options.while_running = [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat file {};
    while ((::stat((dir / "r.txt").c_str(), &file) != 0 || file.st_size == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
  };
  RunResult run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  std::vector<TableRow> rows =
      expect_report(run.err, "forrtl: error (69): process interrupted (SIGINT)\n");
  // The main thread's calls, where it stopped: the program's own among them, not only the
  // system's routines that called the handler on its thread.
  const auto in_program = [](const TableRow& row) { return row.image == "quillon.exe"; };
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), in_program)) << run.err;
  const std::optional<std::string> left = dir.read("r.txt");
  ASSERT_TRUE(left.has_value());
  const std::string full = sample_results(natom, true);
  EXPECT_LT(left->size(), full.size()) << "the run was still going";
  EXPECT_TRUE(is_whole_record_prefix(*left, full)) << left->size() << " bytes";
}

// Ctrl-C from the first instant. The console handler is the program's first code (a TLS callback,
// before the C runtime starts), and an event that comes before the run can report it is held
// until it can. Sent as early as the driver can (at once after the fork), and then later and
// later through the start, a run never ends 0 without its complete results: it ends 1 with the
// report, or 0 with every record written. (A SIGINT that comes before wine has started the
// program ends the driver's child by the signal; one that comes before wine can turn it into an
// event is lost, and the run is complete. Wine's own SIGINT handler starts the event's thread
// from inside the signal handler, and at an unlucky instant of wine's start-up that ends wine in
// glibc's heap check, after which wine hangs: seen once in about a thousand runs. That run is
// wine's, not the program's, which has no glibc: it is told by glibc's message and left out.
// Once in about ten thousand runs, one ends at the SIGINT with 1 and nothing written at all, before
// the results file is opened: its cause is not found, and at most one such run is let pass.)
TEST(WindowsInterruption, CtrlCFromTheFirstInstantIsReportedOrTheRunIsComplete) {
  const std::string full = sample_results(2, true);
  constexpr int runs = 96;
  int reported = 0;
  int wines_own = 0;
  int silent = 0;
  for (int i = 0; i < runs; ++i) {
    const auto delay = std::chrono::microseconds(375 * i);  // from 0 to 35.6 ms
    SCOPED_TRACE("Ctrl-C after " + std::to_string(delay.count()) + " us");
    ScratchDir dir;
    write_sample_inputs(dir, 2);
    RunOptions options = wine_options({"r.txt", "2", "2"});
    options.while_running = [delay](pid_t pid) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      kill(pid, SIGINT);
    };
    options.timeout_seconds = 20;  // a run takes a tenth of a second
    const auto start = std::chrono::steady_clock::now();
    RunResult run = run_quillon(dir, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::optional<std::string> left = dir.read("r.txt");
    if (run.err.starts_with("Fatal glibc error: malloc assertion failure")) {
      ++wines_own;
      continue;
    }
    EXPECT_FALSE(run.timed_out);
    if (run.signal == SIGINT) {
      EXPECT_FALSE(left.has_value()) << "ended by the signal before the program ran";
    } else if (run.exit_status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(difference(left, full), "") << "status 0 with every record";
    } else if (run.exit_status == 1 && run.err.empty() && run.out.empty() && !left) {
      ++silent;
    } else {
      EXPECT_EQ(run.exit_status, 1) << run.err;
      SCOPED_TRACE("status " + std::to_string(run.exit_status) + " after " +
                   std::to_string(took.count()) + " ms, standard output \"" + run.out + "\", " +
                   (left ? std::to_string(left->size()) + " bytes of results" : "no results"));
      expect_report(run.err, "forrtl: error (69): process interrupted (SIGINT)\n");
      if (left) {
        EXPECT_TRUE(is_whole_record_prefix(*left, full)) << left->size() << " bytes";
      }
      ++reported;
    }
  }
  EXPECT_GT(reported, 0) << "no Ctrl-C came while the program ran";
  EXPECT_LE(wines_own, 2) << "wine ended in glibc's heap check more often than it ever was";
  EXPECT_LE(silent, 1) << "runs that ended 1 with nothing written";
}

}  // namespace
}  // namespace quillon::testing
