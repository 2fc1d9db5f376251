// The run as a whole, against the real binary: arguments, the missing-input stops, the name rule
// for the results file, and how the results file is created or cut.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/results_text.h"
#include "e2e/running.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

const std::string list_directed_eof =
    "forrtl: severe (24): end-of-file during read, unit -5, file Internal List-Directed Read\n";

// What write_sample_inputs leaves, as ScratchDir::names lists it.
std::vector<std::string> input_names() { return {"gradient", "hessian", "xtbout"}; }

RunOptions options_for(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

std::size_t regular_files(const ScratchDir& dir) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    count += entry.is_regular_file() ? 1u : 0u;
  }
  return count;
}

struct stat stat_of(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::lstat(path.c_str(), &file), 0) << path;
  return file;
}

TEST(Arguments, AFailingArgumentEndsTheRunBeforeTheResultsFileIsCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string head;
  };
  const Case cases[] = {
      {{}, list_directed_eof},
      {{"r.txt"}, list_directed_eof},
      {{"--bogus"}, list_directed_eof},
      {{"r.txt", "1"}, list_directed_eof},
      {{"r.txt", "   ", "1"}, list_directed_eof},
      {{"r.txt", "1x", "1"},
       "forrtl: severe (59): list-directed I/O syntax error, unit -5, file Internal List-Directed "
       "Read\n"},
      // NATOM is read first: its conversion failure (64) comes before NORDER's syntax error (59).
      {{"r.txt", "2147483648", "1x"},
       "forrtl: severe (64): input conversion error, unit -5, file Internal List-Directed Read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    RunResult run = run_quillon(dir, options_for(c.args));
    EXPECT_EQ(run.exit_status, std::stoi(c.head.substr(c.head.find('(') + 1)));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(report_head(run.err), c.head);
    EXPECT_EQ(dir.names(), input_names());
  }
}

TEST(Arguments, HelpAndVersionAloneAnswerOnStandardOutput) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  RunResult help = run_quillon(dir, options_for({"--help"}));
  RunResult h = run_quillon(dir, options_for({"-h"}));
  RunResult version = run_quillon(dir, options_for({"--version"}));

  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quillon OUTPATH NATOM NORDER\n")) << help.out;
  // What is true on a POSIX system: the parent sees the status's low 8 bits, signals interrupt a
  // run, the manual is a page.
  for (const char* part : {"xtbout", "gradient", "hessian", "--version", "Exit status",
                           "(603 is seen as 91)", "Interrupted: by SIGINT or SIGTERM",
                           "SIGQUIT ends the run by SIGABRT", "man quillon", "man ./quillon.1"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(help.out.ends_with("\n"));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.out.starts_with("quillon " QUILLON_VERSION "\n")) << version.out;
  EXPECT_NE(version.out.find("Copyright (c) 2026 the quillon developers\n"), std::string::npos);
  for (const char* part : {"MIT licence", "share/doc/quillon", "/usr/share/doc/quillon/copyright"})
    EXPECT_NE(version.out.find(part), std::string::npos) << part;
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(dir.names(), input_names());
}

// The version has one source, the build's project version: the manual page and NEWS must name it.
TEST(Arguments, TheManualPageAndTheNewsNameTheVersion) {
  for (const char* file : {"quillon.1", "NEWS"}) {
    std::ifstream in(source_path(file));
    std::string first_lines;
    for (std::string line; first_lines.size() < 200 && std::getline(in, line);)
      first_lines += line + "\n";
    EXPECT_NE(first_lines.find("quillon " QUILLON_VERSION), std::string::npos) << file << ":\n"
                                                                               << first_lines;
  }
}

TEST(Arguments, OnlyTheCountArgumentsAreCutAt80Bytes) {
  struct Case {
    std::vector<std::string> args;
    std::string results_name;
  };
  const Case cases[] = {
      {{"r.txt", "1", "1", "ignored", "also ignored"}, "r.txt"},
      // ARG2 keeps its first 80 bytes: 79 blanks and "1"; the "2" after them is never seen.
      {{"r.txt", std::string(79, ' ') + "12", "1"}, "r.txt"},
      {{"r.txt", "1", std::string(79, ' ') + "12"}, "r.txt"},
      // A query word with further arguments is an ordinary results name.
      {{"--help", "1", "1"}, "--help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results_name);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    RunResult run = run_quillon(dir, options_for(c.args));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read(c.results_name), sample_results(1, false));
  }
}

// Each missing input stops the run with its message (one write request), exit status 1, and the
// results file holds what the earlier stages wrote.
TEST(MissingInput, StopsWithItsMessageAndKeepsTheRecordsWritten) {
  // 49, 51 and 50 bytes: a blank, the text, a line feed.
  const std::string log_message = " Error: xtbout is not existed in current folder!\n";
  const std::string gradient_message = " Error: gradient is not existed in current folder!\n";
  const std::string hessian_message = " Error: hessian is not existed in current folder!\n";

  enum class Make { remove, directory, dangling_link, link_to_directory };
  struct Case {
    std::string input;
    Make make;
    std::string norder;
    std::string message;
    std::string results;
  };
  const std::string energy_only = energy_record(sample_energy);
  const std::string up_to_ddip =
      energy_only + sample_gradient_record(0) + zero_records(2) + zero_records(3);
  const Case cases[] = {
      {"xtbout", Make::remove, "1", log_message, ""},
      {"xtbout", Make::directory, "1", log_message, ""},
      {"xtbout", Make::dangling_link, "1", log_message, ""},
      {"xtbout", Make::link_to_directory, "1", log_message, ""},
      {"gradient", Make::remove, "1", gradient_message, energy_only},
      {"gradient", Make::directory, "2", gradient_message, energy_only},
      {"hessian", Make::remove, "2", hessian_message, up_to_ddip},
      {"hessian", Make::directory, "2", hessian_message, up_to_ddip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + std::to_string(static_cast<int>(c.make)));
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    std::filesystem::remove(dir / c.input);
    switch (c.make) {
      case Make::remove: break;
      case Make::directory: std::filesystem::create_directory(dir / c.input); break;
      case Make::dangling_link:
        std::filesystem::create_symlink(dir / "nowhere", dir / c.input);
        break;
      case Make::link_to_directory:
        std::filesystem::create_directory(dir / "sub");
        std::filesystem::create_symlink(dir / "sub", dir / c.input);
        break;
    }
    RunOptions options = options_for({"r.txt", "1", c.norder});
    options.stdout_per_write = true;
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out_writes, std::vector<std::string>{c.message});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("r.txt"), c.results);
  }
}

TEST(MissingInput, AnUnreadableLogIsNotMissing) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  chmod((dir / "xtbout").c_str(), 0);
  RunOptions options = options_for({"r.txt", "1", "1"});
  options.unprivileged = true;
  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run without the right to pass over permissions", run.refused)) return;
  EXPECT_EQ(run.exit_status, 9);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      report_head(run.err),
      in_dir("forrtl: Permission denied\n"
             "forrtl: severe (9): permission to access file denied, unit 10, file {dir}/xtbout\n",
             dir));
  EXPECT_EQ(dir.read("r.txt"), "");
}

// The log lies in a directory that may not be searched: the system cannot examine the name, so
// the log is not missing, and its open says what is wrong.
TEST(MissingInput, ALogInAnUnsearchableDirectoryIsNotMissing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: only root can start the program in a directory and then run it "
                    "as a user who may not search it";
  }
  ScratchDir dir;
  std::filesystem::create_directory(dir / "run");
  dir.write("run/xtbout", sample_log());
  dir.write("run/gradient", sample_gradient(1));
  chmod((dir / "run").c_str(), 0);
  RunOptions options = options_for({dir / "r.txt", "1", "1"});
  options.cwd = dir / "run";
  options.unprivileged = true;
  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run without the right to pass over permissions", run.refused)) return;
  EXPECT_EQ(run.exit_status, 9);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(report_head(run.err),
            in_dir("forrtl: Permission denied\n"
                   "forrtl: severe (9): permission to access file denied, unit 10, file "
                   "{dir}/run/xtbout\n",
                   dir));
  EXPECT_EQ(dir.read("r.txt"), "");
}

TEST(MissingInput, InputFilesNeedReadPermissionOnly) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  for (const char* name : {"xtbout", "gradient", "hessian"}) chmod((dir / name).c_str(), 0444);
  RunOptions options = options_for({"r.txt", "1", "2"});
  options.unprivileged = true;
  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run without the right to pass over permissions", run.refused)) return;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.read("r.txt"), sample_results(1, true));
}

// Anything but a directory counts as present: a link to a device, a pipe. A pipe is read to its
// end.
TEST(MissingInput, DevicesAndPipesArePresent) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  std::filesystem::remove(dir / "xtbout");
  std::filesystem::create_symlink("/dev/null", dir / "xtbout");
  RunResult run = run_quillon(dir, options_for({"r.txt", "1", "1"}));
  EXPECT_EQ(run.exit_status, 24);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      report_head(run.err),
      in_dir("forrtl: severe (24): end-of-file during read, unit 10, file {dir}/xtbout\n", dir));

  ScratchDir piped;
  piped.write("xtbout", sample_log());
  ASSERT_EQ(mkfifo((piped / "gradient").c_str(), 0644), 0);
  // The last record has no line feed: only the end of the pipe completes it.
  const std::string gradient = "$grad\n  cycle = 1\n  0.0 0.0 0.0 o\n  1.0 2.0 3.0";
  RunOptions options = options_for({"r.txt", "1", "1"});
  options.while_running = [&](pid_t pid) {
    const int fd = open_fifo_for_writing(pid, piped / "gradient");
    if (fd < 0) return;
    feed_fifo(pid, fd, gradient);
    ::close(fd);
  };
  run = run_quillon(piped, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(piped.read("r.txt"),
            energy_record(sample_energy) +
                record({short_field("1", 1), short_field("2", 1), short_field("3", 1)}));
}

// Where the results of a successful run land, for names that the name rule turns into paths.
TEST(NameRule, ResultsNamesBecomePaths) {
  struct Case {
    std::string name;
    std::string written;  // relative to the run's directory, or to HOME when it starts with "~/"
  };
  const Case cases[] = {
      {"r.txt", "r.txt"},
      {"   r.txt   ", "r.txt"},
      {"r 1.txt", "r 1.txt"},
      {"sub/r.txt", "sub/r.txt"},
      {"./sub/../r.txt", "r.txt"},
      {"{dir}/sub/r.txt", "sub/r.txt"},
      {"~/r.txt", "~/r.txt"},
      {"  ~/sub/r.txt ", "~/sub/r.txt"},
      {"~r.txt", "~r.txt"},  // only "~/" is expanded
      {"~", "~"},
      {std::string(96, 'r') + ".txt",
       std::string(96, 'r') + ".txt"},  // longer than 80 bytes: whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScratchDir home;
    write_sample_inputs(dir, 1);
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(home / "sub");
    RunOptions options = options_for({in_dir(c.name, dir), "1", "1"});
    options.home = home.path();
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    bool at_home = c.written.starts_with("~/");
    const ScratchDir& base = at_home ? home : dir;
    std::string relative = at_home ? c.written.substr(2) : c.written;
    EXPECT_EQ(base.read(relative), sample_results(1, false));
    // Nothing else appears: no file under a cut or untrimmed name.
    EXPECT_EQ(regular_files(dir) + regular_files(home), input_names().size() + 1);
  }
}

// The path the name rule formed, as a failing open of the results file reports it.
TEST(NameRule, FailingOpensReportThePathAsFormed) {
  ScratchDir probe;
  // A directory name that does not exist under the root (the run from "/" must find nothing there).
  const std::string absent =
      "quillon-absent-" + std::filesystem::path(probe.path()).filename().string();
  ASSERT_FALSE(std::filesystem::exists("/" + absent));
  const std::string enoent = "forrtl: No such file or directory\n";
  // A working directory that has no name: the shell makes it, enters it and removes it, and then
  // becomes the program. A relative name is then joined to ".".
  const std::string removed = "(removed before the run)";
  struct Case {
    std::string name;
    std::string cwd;  // "" for the ScratchDir
    std::optional<std::string> home;
    std::string head;
  };
  const Case cases[] = {
      // From the root directory the working directory already ends with "/": one slash.
      {absent + "/r.txt", "/", std::nullopt,
       enoent + "forrtl: severe (29): file not found, unit 11, file /" + absent + "/r.txt\n"},
      {"nodir/r.txt", "", std::nullopt,
       enoent + "forrtl: severe (29): file not found, unit 11, file {dir}/nodir/r.txt\n"},
      {"./nodir/../r.txt", "", std::nullopt,
       enoent + "forrtl: severe (29): file not found, unit 11, file {dir}/./nodir/../r.txt\n"},
      {"out", removed, std::nullopt,
       enoent + "forrtl: severe (29): file not found, unit 11, file ./out\n"},
      {"~/nodir/r.txt", "", "{dir}/home",
       enoent + "forrtl: severe (29): file not found, unit 11, file {dir}/home/nodir/r.txt\n"},
      {"~/nodir/r.txt", "", "{dir}/home/",
       enoent + "forrtl: severe (29): file not found, unit 11, file {dir}/home//nodir/r.txt\n"},
      {"   ", "", std::nullopt,
       "forrtl: severe (43): file name specification error, unit 11, file \"Unknown\"\n"},
      {"", "", std::nullopt,
       "forrtl: severe (43): file name specification error, unit 11, file \"Unknown\"\n"},
      // "~/" with no usable HOME is refused as given (trimmed), and nothing is created anywhere.
      {"~/" + absent, "", std::nullopt,
       "forrtl: severe (43): file name specification error, unit 11, file ~/" + absent + "\n"},
      {"~/" + absent, "", "",
       "forrtl: severe (43): file name specification error, unit 11, file ~/" + absent + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.cwd);
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    std::filesystem::create_directory(dir / "home");
    RunOptions options = options_for({c.name, "1", "1"});
    if (c.cwd == removed) {
      const std::vector<std::string> command = quillon_command(options.args);
      options.program = "/bin/sh";
      options.args = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$@\"", "sh"};
      options.args.insert(options.args.end(), command.begin(), command.end());
      options.timeout_seconds = 60;  // far beyond a run that fails at its open
    } else if (!c.cwd.empty()) {
      options.cwd = c.cwd;
    }
    if (c.home) options.home = in_dir(*c.home, dir);
    RunResult run = run_quillon(dir, options);
    std::string head = in_dir(c.head, dir);
    EXPECT_EQ(run.exit_status, std::stoi(head.substr(head.find('(') + 1)));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(report_head(run.err), head);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"gradient", "hessian", "home", "xtbout"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "home"));
    // (Removed if a faulty run created it, so that nothing is left under the root.)
    EXPECT_FALSE(std::filesystem::remove("/" + absent));
  }
}

// A full path of 4097 characters or more is refused before any open; 4096 still reaches the open.
TEST(NameRule, FullPathLengthLimit) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  const std::string base = real_path(dir.path()) + "/";
  auto relative_name = [&](std::size_t full_length) {
    std::string name = "nodir/";
    name.resize(full_length - base.size(), 'a');
    return name;
  };
  const std::string refused = "forrtl: severe (43): file name specification error, unit 11, file ";
  std::string absolute_name = "/";
  absolute_name.append(4096, 'a');
  struct Case {
    std::string name;
    std::string head;
  };
  const Case cases[] = {
      {relative_name(4097), refused + base + relative_name(4097) + "\n"},
      {absolute_name, refused + absolute_name + "\n"},
      {relative_name(6000), refused + base + relative_name(6000) + "\n"},
      // Opened, and refused by the system, which adds its error line.
      {relative_name(4096),
       "forrtl: File name too long\n" + refused + base + relative_name(4096) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    RunResult run = run_quillon(dir, options_for({c.name, "1", "1"}));
    EXPECT_EQ(run.exit_status, 43);
    EXPECT_EQ(report_head(run.err), c.head);
    EXPECT_EQ(dir.names(), input_names());
  }
}

// The working directory is joined as the system reports it, trailing blanks included.
TEST(NameRule, WorkingDirectoryWhoseNameEndsInABlank) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "run ");
  std::filesystem::create_directory(dir / "run");
  for (const char* sub : {"run /", "run/"}) {
    dir.write(std::string(sub) + "gradient", sample_gradient(1));
  }
  dir.write("run /xtbout", sample_log("      -1.5"));
  dir.write("run/xtbout", sample_log("      -2.5"));

  RunOptions options = options_for({"r.txt", "1", "1"});
  options.cwd = dir / "run ";
  RunResult run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(dir.read("run /r.txt"),
            energy_record(short_field("15", 1, true)) + sample_gradient_record(0));
  EXPECT_FALSE(dir.read("run/r.txt"));

  dir.write("run /xtbout", "");
  run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 24);
  EXPECT_EQ(
      report_head(run.err),
      in_dir("forrtl: severe (24): end-of-file during read, unit 10, file {dir}/run /xtbout\n",
             dir));
}

TEST(ResultsFile, AnExistingFileIsCutInPlace) {
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  const std::string old_contents(5000, 'x');
  dir.write("r.txt", old_contents, 0640);
  std::filesystem::create_hard_link(dir / "r.txt", dir / "other-link.txt");
  dir.write("target.txt", old_contents, 0604);
  std::filesystem::create_symlink("target.txt", dir / "symlink.txt");
  struct stat before = stat_of(dir / "r.txt");

  for (const char* name : {"r.txt", "symlink.txt"}) {
    RunOptions options = options_for({name, "1", "1"});
    options.umask = 077;
    RunResult run = run_quillon(dir, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }

  struct stat after = stat_of(dir / "r.txt");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(dir.read("other-link.txt"), sample_results(1, false));
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "symlink.txt").st_mode));
  EXPECT_EQ(stat_of(dir / "target.txt").st_mode & 07777, 0604u);
  EXPECT_EQ(dir.read("target.txt"), sample_results(1, false));
}

struct NewFileMode {
  mode_t umask;
  mode_t mode;
};

class NewResultsFile : public ::testing::TestWithParam<NewFileMode> {};

TEST_P(NewResultsFile, GetsMode0666LessTheUmask) {
  const NewFileMode c = GetParam();
  // The open that creates the file may write it whatever its mode, but the write test after it
  // goes by the mode: only root passes it for a mode that forbids writing.
  if ((c.mode & 0200) == 0 && geteuid() != 0) {
    GTEST_SKIP()
        << "only root may write a new file whose mode forbids writing; for this user the "
           "run refuses it with 38 (RefusedResultsFile.AFileThatTheOpenCreatedIsRemovedAgain)";
  }
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  RunOptions options = options_for({"r.txt", "1", "1"});
  options.umask = c.umask;
  RunResult run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(stat_of(dir / "r.txt").st_mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewResultsFile,
                         ::testing::Values(NewFileMode{022, 0644}, NewFileMode{0, 0666},
                                           NewFileMode{077, 0600}, NewFileMode{0222, 0444}),
                         [](const ::testing::TestParamInfo<NewFileMode>& param) {
                           char name[16];
                           std::snprintf(name, sizeof name, "umask%04o", param.param.umask);
                           return std::string(name);
                         });

// The results file may not be one of the run's inputs: 43 naming the results path, nothing cut.
TEST(ResultsFile, MayNotBeOneOfTheInputFiles) {
  enum class Make {
    nothing,
    hard_link_to_log,
    symlink_to_gradient,
    log_through_symlink,
    remove_log,
    read_only_log
  };
  struct Case {
    std::string name;
    std::string norder;
    Make make;
    std::string reported;  // the results path in the report; "" when the run succeeds
  };
  const Case cases[] = {
      {"xtbout", "1", Make::nothing, "{dir}/xtbout"},
      {"gradient", "1", Make::nothing, "{dir}/gradient"},
      {"hessian", "2", Make::nothing, "{dir}/hessian"},
      {" ./xtbout ", "1", Make::nothing, "{dir}/./xtbout"},
      {"{dir}/gradient", "2", Make::nothing, "{dir}/gradient"},
      {"~/xtbout", "1", Make::nothing, "{dir}/xtbout"},
      {"alias", "1", Make::hard_link_to_log, "{dir}/alias"},
      {"alias", "1", Make::symlink_to_gradient, "{dir}/alias"},
      // The log is reached through a symbolic link named xtbout; the results name is its target.
      {"alias", "1", Make::log_through_symlink, "{dir}/alias"},
      // Created by the open under the log's name: it is the log the energy stage would read. The
      // file is removed again.
      {"xtbout", "1", Make::remove_log, "{dir}/xtbout"},
      // The Hessian file is an input only for order 2.
      {"hessian", "1", Make::nothing, ""},
      // The check comes before the write test: a log the user may only read is still refused as an
      // input (43), not as a file that cannot be written (38).
      {"xtbout", "1", Make::read_only_log, "{dir}/xtbout"},
  };
  SkippedCases skipped(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.norder + " " + std::to_string(static_cast<int>(c.make)));
    ScratchDir dir;
    write_sample_inputs(dir, 1);
    switch (c.make) {
      case Make::nothing: break;
      case Make::hard_link_to_log:
        std::filesystem::create_hard_link(dir / "xtbout", dir / "alias");
        break;
      case Make::symlink_to_gradient:
        std::filesystem::create_symlink("gradient", dir / "alias");
        break;
      case Make::log_through_symlink:
        std::filesystem::rename(dir / "xtbout", dir / "alias");
        std::filesystem::create_symlink("alias", dir / "xtbout");
        break;
      case Make::remove_log: std::filesystem::remove(dir / "xtbout"); break;
      case Make::read_only_log: chmod((dir / "xtbout").c_str(), 0444); break;
    }
    RunOptions options = options_for({in_dir(c.name, dir), "1", c.norder});
    options.home = real_path(dir.path());
    options.unprivileged = c.make == Make::read_only_log;
    RunResult run = run_quillon(dir, options);
    if (skipped.skip(c.name, run.refused)) continue;
    EXPECT_EQ(run.out, "");
    if (c.reported.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(dir.read("hessian"), sample_results(1, false));
      continue;
    }
    EXPECT_EQ(run.exit_status, 43);
    EXPECT_EQ(report_head(run.err),
              in_dir("forrtl: severe (43): file name specification error, unit 11, file " +
                         c.reported + "\n",
                     dir));
    EXPECT_EQ(dir.read("xtbout"),
              c.make == Make::remove_log ? std::nullopt : std::optional(sample_log()));
    EXPECT_EQ(dir.read("gradient"), sample_gradient(1));
    EXPECT_EQ(dir.read("hessian"), sample_hessian(1));
  }
}

// The results name is tested against the inputs before the results file is opened for writing:
// that open would wait for a reader of an input that is a pipe, and on an overlay it would copy
// an input of the lower layer into the upper one before the run refuses it.
TEST(ResultsFile, AnInputIsRefusedBeforeItIsOpenedForWriting) {
  const std::string refused =
      "forrtl: severe (43): file name specification error, unit 11, file {dir}/";
  SkippedCases skipped(2);
  {
    SCOPED_TRACE("the Hessian file is a pipe");
    ScratchDir dir;
    write_sample_inputs(dir, 1, false);
    ASSERT_EQ(mkfifo((dir / "hessian").c_str(), 0644), 0);
    RunOptions options = options_for({"hessian", "1", "2"});
    options.timeout_seconds = 20;  // an open for writing would wait for a reader that never comes
    RunResult run = run_quillon(dir, options);
    EXPECT_FALSE(run.timed_out) << "the run opened the pipe for writing";
    EXPECT_EQ(run.exit_status, 43);
    EXPECT_EQ(report_head(run.err), in_dir(refused + "hessian\n", dir));
  }
  // The inputs in the lower layer of an overlay mounted in a private mount namespace, its upper
  // layer a tmpfs there; afterwards `copied-up` lists what the upper layer holds.
  ScratchDir dir;
  for (const char* name : {"lower", "upper", "merged"})
    std::filesystem::create_directory(dir / name);
  dir.write("lower/xtbout", sample_log());
  dir.write("lower/gradient", sample_gradient(1));
  RunOptions options;
  options.program = "/usr/bin/unshare";
  options.args = {"--mount",
                  "/bin/sh",
                  "-c",
                  "d=$1; shift; mount -t tmpfs tmpfs \"$d/upper\" && "
                  "mkdir \"$d/upper/files\" \"$d/upper/work\" && mount -t overlay overlay -o "
                  "\"lowerdir=$d/lower,upperdir=$d/upper/files,workdir=$d/upper/work\" "
                  "\"$d/merged\" || exit 99; cd \"$d/merged\" || exit 99; \"$@\"; status=$?; "
                  "ls -A \"$d/upper/files\" >\"$d/copied-up\"; exit $status",
                  "sh",
                  real_path(dir.path())};
  RunOptions probe = options;
  probe.args.push_back("/bin/true");
  const RunResult mounted = run_quillon(dir, probe);
  if (skipped.skip("an overlay", mounted.exit_status == 0
                                     ? ""
                                     : "this machine refuses an overlay in a private mount "
                                       "namespace: " +
                                           mounted.err)) {
    return;
  }
  const std::vector<std::string> command = quillon_command({"xtbout", "1", "1"});
  options.args.insert(options.args.end(), command.begin(), command.end());
  RunResult run = run_quillon(dir, options);
  EXPECT_EQ(run.exit_status, 43);
  EXPECT_EQ(report_head(run.err), in_dir(refused + "merged/xtbout\n", dir));
  EXPECT_EQ(dir.read("copied-up"), "") << "the log was copied into the upper layer";
}

// The checked-in example (a water molecule, second derivatives), run on a copy of its inputs.
TEST(Example, WaterGivesItsExpectedResults) {
  const std::string example = source_path("examples/water");
  const std::optional<std::string> expected = file_contents(example + "/expected.results");
  ASSERT_TRUE(expected) << example;
  ScratchDir dir;
  for (const char* name : {"xtbout", "gradient", "hessian"}) {
    std::filesystem::copy_file(example + "/" + name, dir / name);
  }
  RunResult run = run_quillon(dir, options_for({"water.results", "3", "2"}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.read("water.results"), expected);
}

}  // namespace
}  // namespace quillon::testing
