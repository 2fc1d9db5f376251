#pragma once
// Runs the real quillon binary in a fresh temporary directory and collects what it leaves.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace quillon::testing {

struct RunOptions {
  std::vector<std::string> args;    // the arguments after the program name
  std::optional<std::string> home;  // HOME; unset when empty optional
  mode_t umask = 022;
  std::optional<std::string> cwd;  // default: the ScratchDir
  // Without the right to pass over a file's permissions: a test run as root drops to uid and gid
  // 65534; a test run as another user has no such right and runs the program as itself.
  bool unprivileged = false;
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, soft = hard = value)
  std::vector<int> ignored_signals;            // SIG_IGN in the child before exec
  // Called in the parent with the child's pid once it runs; the run still waits for the child.
  std::function<void(pid_t)> while_running;
  std::string program;  // default: the built quillon
  // `program` is a program of this build (the fault-injection one): in a cross build it is
  // started through the emulator, as the built quillon is.
  bool program_is_built = false;
  std::vector<std::string> env;  // further NAME=value entries, each replacing a default one
  // Standard output is a packet socket instead of a pipe, so that RunResult::out_writes gets one
  // entry per write request the program makes.
  bool stdout_per_write = false;
  // Standard streams (0, 1, 2) the program starts without.
  std::vector<int> closed_streams;
  // Standard output or error (1, 2) as a pipe whose reader has gone before the program starts.
  std::vector<int> broken_pipes;
  // Standard output opened on this file (for writing) instead of the harness's pipe.
  std::string stdout_file;
  // Standard error's pipe is full when the program starts: its first write to standard error
  // waits until the harness reads, which it does once while_running has returned. The bytes that
  // filled it ('.') come first in RunResult::err.
  bool stderr_full = false;
  // Standard error opened on this file (for writing) instead of the harness's pipe.
  std::string stderr_file;
  // When above 0: the child is killed (SIGKILL) once it has run this many seconds, and the run
  // reports timed_out. At 0, run_guard_seconds, and a run killed then fails the test.
  int timeout_seconds = 0;
};

// Far beyond what any run of the suite takes, under the sanitizers or an emulator on two busy
// cores: a run still going then has hung, and a test's wait for it ends.
inline constexpr int run_guard_seconds = 300;

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
  std::vector<std::string> out_writes;  // only with RunOptions::stdout_per_write
  bool timed_out = false;
  // Not empty when this machine refused a step the run needs before the program starts (a
  // resource limit, the switch to user 65534): why, for SkippedCases. The program has not run.
  std::string refused;
  // The child's peak resident set (ru_maxrss of wait4). Linux counts the forked copy of the test
  // process before exec in it as well: see own_resident_kib.
  long peak_rss_kib = 0;
};

// A step of the child's that fails before the program starts fails the test, unless the machine
// refused it (RunResult::refused).
RunResult run_quillon(const ScratchDir& dir, RunOptions options);

// The test process's resident set now, in KiB: about what a child forked now has resident before
// it execs.
long own_resident_kib();

// The directory of the checked-in example, and the built binary.
std::string source_path(const std::string& relative);
std::string quillon_binary();
// The command line that starts the built binary with these arguments: in a cross build, through
// the emulator that runs the target's code (the build machine cannot run it itself).
std::vector<std::string> quillon_command(const std::vector<std::string>& args);
// The same for another program of this build.
std::vector<std::string> target_command(const std::string& binary,
                                        const std::vector<std::string>& args);
// The file holding the binary's symbol table: the binary itself, or, when the build strips it,
// the file of symbols kept beside it.
std::string quillon_symbols();
// Whether the binary is linked statically: the C library is then part of the program's own image
// rather than an image of its own.
bool quillon_is_static();

// The files of a typical calculation for `natom` atoms: a log with its energy line, a gradient
// file with element symbols, a Hessian file of M x M values (row i, column j holds
// i + j / 1000, so every element is distinct), several values per record.
std::string sample_log(const std::string& energy_field = "      -5.070544440612");
std::string sample_gradient(int natom);
std::string sample_hessian(int natom, int per_record = 5);
// sample_hessian(natom) with a value that is not a number at the start of its third record.
std::string hessian_bad_on_third_record(int natom);
void write_sample_inputs(const ScratchDir& dir, int natom, bool with_hessian = true);

}  // namespace quillon::testing
