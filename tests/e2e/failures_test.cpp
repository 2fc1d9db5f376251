// Every failure the system lets us cause, against the real binary: the exact report on standard
// error (system error line, report line, call-stack table), the exit status, and what is left
// of the results file.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"

#include "support/emulation.h"
#include "support/refusals.h"
#include "support/run_cases.h"
#include "support/sanitizers.h"
#include "support/skipped_cases.h"
#include "support/text.h"

namespace quillon::testing {
namespace {

// What the results file must be after the failure.
enum class Left {
  nothing_new,  // no file or directory created anywhere in the run's directory
  kept,         // the file that was there keeps its contents
  empty,        // created, and nothing written to it
  energy,       // created, holding the energy record only
};

// Every file and directory under `dir`, with its contents (empty for anything but a regular file).
std::map<std::string, std::string> tree_of(const ScratchDir& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path(), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::string name = std::filesystem::relative(it->path(), dir.path()).string();
    bool regular = it->is_regular_file(ignored) && !it->is_symlink(ignored);
    tree[name] = regular ? dir.read(name).value_or("(unreadable)") : "";
  }
  return tree;
}

void make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// A relative name that makes the full path in `dir` exactly `length` characters long, in
// components short enough for the system.
std::string name_for_path_length(const ScratchDir& dir, std::size_t length) {
  std::string name;
  std::size_t wanted = length - dir.path().size() - 1;
  while (name.size() < wanted) name += (name.size() % 100 == 99) ? '/' : 'p';
  if (name.back() == '/') name.back() = 'p';
  return name;
}

struct FailureCase {
  const char* condition;
  std::vector<std::string> args;
  CaseSetup setup;  // beyond the sample inputs of one atom
  // The system error line (when there is one) and the report line; "{dir}" stands for the run's
  // directory and "{name}" for the first argument.
  std::string head;
  int status;
  std::string results;  // the results name, for Left::kept and Left::empty
  Left left;
};

const std::string list_read = "unit -5, file Internal List-Directed Read\n";

std::vector<FailureCase> failure_cases() {
  return {
      {"no arguments at all",
       {},
       no_setup,
       "forrtl: severe (24): end-of-file during read, " + list_read,
       24,
       "",
       Left::nothing_new},
      {"an empty results name",
       {"", "1", "1"},
       no_setup,
       "forrtl: severe (43): file name specification error, unit 11, file \"Unknown\"\n",
       43,
       "",
       Left::nothing_new},
      {"NATOM not valid free-form input",
       {"r.txt", "12abc", "1"},
       no_setup,
       "forrtl: severe (59): list-directed I/O syntax error, " + list_read,
       59,
       "",
       Left::nothing_new},
      {"NORDER out of the 32-bit range",
       {"r.txt", "1", "2147483648"},
       no_setup,
       "forrtl: severe (64): input conversion error, " + list_read,
       64,
       "",
       Left::nothing_new},

      {"a directory on the results path does not exist",
       {"absent/r.txt", "1", "1"},
       no_setup,
       "forrtl: No such file or directory\n"
       "forrtl: severe (29): file not found, unit 11, file {dir}/absent/r.txt\n",
       29,
       "",
       Left::nothing_new},
      {"the results path names a directory",
       {"out", "1", "1"},
       [](const ScratchDir& dir, RunOptions&) { std::filesystem::create_directory(dir / "out"); },
       "forrtl: Is a directory\nforrtl: severe (30): open failure, unit 11, file {dir}/out\n",
       30,
       "",
       Left::nothing_new},
      {"a component of the results path is a file",
       {"xtbout/r.txt", "1", "1"},
       no_setup,
       "forrtl: Not a directory\n"
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/xtbout/r.txt\n",
       43,
       "",
       Left::nothing_new},
      {"a name component of 256 bytes",
       {std::string(256, 'n'), "1", "1"},
       no_setup,
       "forrtl: File name too long\n"
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/{name}\n",
       43,
       "",
       Left::nothing_new},
      {"a full path of 4096 characters: the system refuses it",
       {},
       [](const ScratchDir& dir, RunOptions& options) {
         options.args = {name_for_path_length(dir, 4096), "1", "1"};
       },
       "forrtl: File name too long\n"
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/{name}\n",
       43,
       "",
       Left::nothing_new},
      {"a full path of 4097 characters: refused before the open",
       {},
       [](const ScratchDir& dir, RunOptions& options) {
         options.args = {name_for_path_length(dir, 4097), "1", "1"};
       },
       "forrtl: severe (43): file name specification error, unit 11, file {dir}/{name}\n",
       43,
       "",
       Left::nothing_new},
      {"the results path names a Unix domain socket",
       {"sock", "1", "1"},
       [](const ScratchDir& dir, RunOptions&) { make_socket(dir / "sock"); },
       "forrtl: No such device or address\n"
       "forrtl: severe (42): no such device, unit 11, file {dir}/sock\n",
       42,
       "",
       Left::nothing_new},
      {"a results device that cannot be cut and is full",
       {"/dev/full", "1", "1"},
       no_setup,
       "forrtl: No space left on device\n"
       "forrtl: severe (38): error during write, unit 11, file /dev/full\n",
       38,
       "",
       Left::nothing_new},

      {"an existing results file that may be read but not written",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions& options) {
         dir.write("r.txt", "earlier results\n", 0444);
         options.unprivileged = true;
       },
       "forrtl: severe (38): error during write, unit 11, file {dir}/r.txt\n",
       38,
       "r.txt",
       Left::kept},
      {"an existing results file that may be neither read nor written",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions& options) {
         dir.write("r.txt", "earlier results\n", 0);
         options.unprivileged = true;
       },
       "forrtl: Permission denied\n"
       "forrtl: severe (9): permission to access file denied, unit 11, file {dir}/r.txt\n",
       9,
       "r.txt",
       Left::kept},
      // The results file is opened for reading and writing: writing alone is not enough.
      {"an existing results file of its user that may be written but not read",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions& options) {
         dir.write("r.txt", "earlier results\n", 0200);
         if (geteuid() == 0) {
           ASSERT_EQ(chown((dir / "r.txt").c_str(), 65534, 65534), 0);
         }
         options.unprivileged = true;
       },
       "forrtl: Permission denied\n"
       "forrtl: severe (9): permission to access file denied, unit 11, file {dir}/r.txt\n",
       9,
       "r.txt",
       Left::kept},
      {"a new results file in a directory that may not be written",
       {"locked/r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions& options) {
         std::filesystem::create_directory(dir / "locked");
         chmod((dir / "locked").c_str(), 0555);
         options.unprivileged = true;
       },
       "forrtl: Permission denied\n"
       "forrtl: severe (9): permission to access file denied, unit 11, file {dir}/locked/r.txt\n",
       9,
       "",
       Left::nothing_new},

      {"a calculation log that may not be read",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions& options) {
         chmod((dir / "xtbout").c_str(), 0);
         options.unprivileged = true;
       },
       "forrtl: Permission denied\n"
       "forrtl: severe (9): permission to access file denied, unit 10, file {dir}/xtbout\n",
       9,
       "r.txt",
       Left::empty},
      {"the system fails a read of the calculation log",
       {"r.txt", "1", "1"},
       [](const ScratchDir& dir, RunOptions&) {
         // Offset 0 of a process's own memory is never mapped: the read fails with EIO.
         std::filesystem::remove(dir / "xtbout");
         std::filesystem::create_symlink("/proc/self/mem", dir / "xtbout");
       },
       "forrtl: Input/output error\n"
       "forrtl: severe (39): error during read, unit 10, file {dir}/xtbout\n",
       39,
       "r.txt",
       Left::empty},
      // Storage for DDIP and HESS is asked for only after NATOM gradient groups have been read,
      // so an atom count this large ends in the gradient stage, long before it.
      {"an atom count of 2147483647",
       {"r.txt", "2147483647", "2"},
       no_setup,
       "forrtl: severe (24): end-of-file during read, unit 10, file {dir}/gradient\n",
       24,
       "r.txt",
       Left::energy},
      // The dynamic loader needs a free descriptor to start the program at all, so the limit
      // leaves exactly one after the standard streams: the results file takes it, and the
      // calculation log finds none.
      {"no descriptor left for the calculation log",
       {"r.txt", "1", "1"},
       [](const ScratchDir&, RunOptions& options) {
         options.limits = {{RLIMIT_NOFILE, 4}};
       },
       "forrtl: Too many open files\nforrtl: severe (603): too many open files\n",
       603 % 256,
       "r.txt",
       Left::empty},
  };
}

// Runs one case in a fresh directory holding the sample inputs of one atom.
void check_failure(const FailureCase& c) {
  SCOPED_TRACE(c.condition);
  CaseRun prepared(1, c.args, c.setup);
  const ScratchDir& dir = prepared.dir;
  const RunOptions& options = prepared.options;
  const std::map<std::string, std::string> before = tree_of(dir);

  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip_part(c.condition, run.refused)) return;

  EXPECT_EQ(run.exit_status, c.status);
  EXPECT_EQ(run.out, "");
  std::string head = in_dir(c.head, dir);
  if (!options.args.empty()) head = replaced(head, "{name}", options.args[0]);
  std::vector<TableRow> rows = expect_report(run.err, head);
  if (!rows.empty()) expect_rows_from_failing_routine(rows);

  std::map<std::string, std::string> after = tree_of(dir);
  switch (c.left) {
    case Left::nothing_new: EXPECT_EQ(after, before); break;
    case Left::kept:
      EXPECT_EQ(after, before);
      // A user who is not root reads back a file of mode 0 only once it has given itself the right.
      if (geteuid() != 0) chmod((dir / c.results).c_str(), 0400);
      EXPECT_EQ(dir.read(c.results), "earlier results\n");
      break;
    case Left::empty:
      EXPECT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(dir.read(c.results), "");
      break;
    case Left::energy:
      EXPECT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(dir.read(c.results), energy_record(sample_energy));
      break;
  }
}

TEST(Failures, EachConditionGivesItsReportStatusAndResultsFile) {
  for (const FailureCase& c : failure_cases()) check_failure(c);
}

// The results directory is bound read-only onto itself in a private mount namespace, and the
// program runs inside that namespace.
class ReadOnlyFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "ro");
    dir_.write("ro/r.txt", "earlier results\n");
    write_sample_inputs(dir_, 1);
    RunResult probe = run_quillon(dir_, mounted({"/bin/true"}));
    if (probe.exit_status == 0) return;
    SkippedCases skipped(1);
    const std::string mount = "a read-only bind mount in a private mount namespace";
    if (!skipped.skip("the runs on the mounted directory", refusal_in(mount, probe.err)))
      FAIL() << mount << ": status " << probe.exit_status << ", " << probe.err;
  }

  RunOptions mounted(std::vector<std::string> command) const {
    RunOptions options;
    options.program = "/usr/bin/unshare";
    options.args = {"--mount", "/bin/sh",
                    "-c",      "mount --bind -o ro \"$1\" \"$1\" || exit 99; shift; exec \"$@\"",
                    "sh",      dir_ / "ro"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    return options;
  }

  ScratchDir dir_;
};

TEST_F(ReadOnlyFileSystem, AnExistingFileIsOpenedForReadingAndItsFirstWriteFails) {
  RunResult run = run_quillon(dir_, mounted(quillon_command({"ro/r.txt", "1", "1"})));
  EXPECT_EQ(run.exit_status, 47);
  EXPECT_EQ(run.out, "");
  std::string path = std::filesystem::canonical(dir_ / "ro/r.txt").string();
  std::vector<TableRow> rows = expect_report(
      run.err, "forrtl: severe (47): write to READONLY file, unit 11, file " + path + "\n");
  if (!rows.empty()) expect_rows_from_failing_routine(rows);
  EXPECT_EQ(dir_.read("ro/r.txt"), "earlier results\n");
}

TEST_F(ReadOnlyFileSystem, ANewFileCannotBeCreated) {
  RunResult run = run_quillon(dir_, mounted(quillon_command({"ro/new.txt", "1", "1"})));
  EXPECT_EQ(run.exit_status, 9);
  EXPECT_EQ(run.out, "");
  std::string path = std::filesystem::canonical(dir_ / "ro").string() + "/new.txt";
  std::vector<TableRow> rows =
      expect_report(run.err,
                    "forrtl: Read-only file system\n"
                    "forrtl: severe (9): permission to access file denied, unit 11, file " +
                        path + "\n");
  if (!rows.empty()) expect_rows_from_failing_routine(rows);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ro/new.txt"));
}

TEST(OpenFallbacks, InputsThatMayOnlyBeReadAreReadByAnUnprivilegedUser) {
  ScratchDir as_root;
  ScratchDir as_nobody;
  // Mode 0444: the open for reading and writing is refused to the unprivileged user, who is the
  // owner when the tests do not run as root, and read-only is the fallback.
  for (const ScratchDir* dir : {&as_root, &as_nobody}) {
    write_sample_inputs(*dir, 2);
    for (const char* name : {"xtbout", "gradient", "hessian"}) chmod((*dir / name).c_str(), 0444);
  }
  RunOptions options;
  options.args = {"r.txt", "2", "2"};
  RunResult full = run_quillon(as_root, options);
  options.unprivileged = true;
  RunResult run = run_quillon(as_nobody, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run without the right to pass over permissions", run.refused)) return;
  ASSERT_EQ(full.exit_status, 0) << full.err;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(as_nobody.read("r.txt"), as_root.read("r.txt"));
}

// Storage that cannot be had. Under AddressSanitizer the process cannot run with a small address
// space limit at all, so these cases are left to the plain build.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(QUILLON_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit these "
                    "cases run under";
#endif
    if (under_emulation) GTEST_SKIP() << no_address_space_limit;
  }
};

// Only a results file that cannot be cut holds the matrix, as its lower triangle, until the read
// is complete; a regular file gets the triangle while the matrix is read and holds none of it.
TEST_F(Storage, OnlyAResultsFileThatCannotBeCutHoldsTheTriangle) {
  struct Case {
    bool pipe;
    int natom;
    rlim_t limit;  // of the address space
    int status;
  };
  const Case cases[] = {
      // HESS would be 26 MB, more than all the run may have: it completes.
      {false, 600, rlim_t{16} << 20, 0},
      // The triangle alone is 3.6 GB: 41 after the zero blocks, before the Hessian file (there is
      // none) is looked for.
      {true, 10000, rlim_t{1} << 30, 41},
  };
  SkippedCases skipped(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe ? "pipe" : "regular file");
    ScratchDir dir;
    write_sample_inputs(dir, c.natom, false);
    const std::int64_t m = 3 * c.natom;
    // Every value of the matrix is 0.5.
    if (!c.pipe) dir.write("hessian", "$hessian\n" + std::to_string(m * m) + "*0.5\n");
    ResultsPipe pipe(dir / "pipe");
    RunOptions options;
    options.args = {c.pipe ? pipe.path() : "r.txt", std::to_string(c.natom), "2"};
    options.limits = {{RLIMIT_AS, c.limit}};
    if (c.pipe) {
      options.while_running = [&](pid_t pid) {
        EXPECT_TRUE(wait_until_open(pid, pipe.path()));
        pipe.read_to_end(pid);
      };
    }
    RunResult run = run_quillon(dir, options);
    if (skipped.skip(c.pipe ? "pipe" : "regular file", run.refused)) continue;

    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    std::string expected = sample_results(c.natom, false) + zero_records(2 + 3 * c.natom);
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      const std::string half = short_field("5", 0);
      for (std::int64_t r = 0; r < m * (m + 1) / 6; ++r) expected += record({half, half, half});
    } else {
      std::vector<TableRow> rows =
          expect_report(run.err, "forrtl: severe (41): insufficient virtual memory\n");
      if (!rows.empty()) expect_rows_from_failing_routine(rows);
    }
    EXPECT_EQ(difference(c.pipe ? pipe.received() : dir.read("r.txt"), expected), "");
  }
}

TEST_F(Storage, ARecordLongerThanTheMemoryLeftEndsTheRead) {
  // A calculation log that is one endless record.
  ScratchDir dir;
  write_sample_inputs(dir, 1);
  std::filesystem::remove(dir / "xtbout");
  std::filesystem::create_symlink("/dev/zero", dir / "xtbout");
  RunOptions options;
  options.args = {"r.txt", "1", "1"};
  options.limits = {{RLIMIT_AS, rlim_t{512} << 20}};
  RunResult run = run_quillon(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run under an address-space limit", run.refused)) return;

  EXPECT_EQ(run.exit_status, 98);
  EXPECT_EQ(run.out, "");
  std::string log = std::filesystem::canonical(dir.path()).string() + "/xtbout";
  std::vector<TableRow> rows = expect_report(run.err,
                                             "forrtl: severe (98): cannot allocate memory for the "
                                             "file buffer - out of memory, unit 10, file " +
                                                 log + "\n");
  if (!rows.empty()) expect_rows_from_failing_routine(rows);
  EXPECT_EQ(dir.read("r.txt"), "");
}

}  // namespace
}  // namespace quillon::testing
