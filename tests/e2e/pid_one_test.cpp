// The run as PID 1 of a PID namespace, as in a container started without an init: the kernel drops
// every signal sent to such a process whose action is the default (but SIGKILL and SIGSTOP from an
// outer namespace), a signal the process sends itself included, and carries out only the faults
// that it raises itself. A signal the kernel would have dropped leaves the run to go on: status 0
// and the complete file. SIGINT, SIGTERM and SIGQUIT keep their reports (a quit ends with status
// 134, since SIGABRT cannot end PID 1 either), and a real fault still ends the run by its signal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"
#include "e2e/running.h"
#include "fault_injection/services.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// 20 atoms: 83 records before the triangle's 610.
constexpr int natom = 20;

// The arguments of unshare(1) that start a program as PID 1 of a new PID namespace (the process
// unshare forks after unshare(CLONE_NEWPID)), as root, or else in a user namespace of its own;
// empty, with `refusal` saying why, when this machine allows neither.
std::vector<std::string> pid_namespace_arguments(const ScratchDir& dir, std::string& refusal) {
  if (under_emulation) {
    refusal =
        "under qemu-user the emulator is PID 1, and it carries out every signal's default action "
        "itself, where the kernel drops it";
    return {};
  }
  const std::vector<std::vector<std::string>> ways = {
      {"--pid", "--fork", "--kill-child"},
      {"--user", "--map-root-user", "--pid", "--fork", "--kill-child"}};
  for (const std::vector<std::string>& way : ways) {
    RunOptions probe;
    probe.program = "/usr/bin/unshare";
    probe.args = way;
    probe.args.push_back("/bin/true");
    const RunResult run = run_quillon(dir, probe);
    if (run.exit_status == 0) return way;
    refusal = "this machine refuses a new PID namespace: " + run.err;
  }
  return {};
}

// The run itself (PID 1 in its namespace) as this process sees it: the one child of the unshare
// process `pid`. 0 when it never comes.
pid_t pid_one_of(pid_t pid) {
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (still_running(pid) && std::chrono::steady_clock::now() < deadline) {
    std::ifstream list(children);
    pid_t child = 0;
    if (list >> child) return child;
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

// Opens the pipe at `path` for writing once the run `pid` has opened it for reading (its handlers
// are in place by then); -1 when the run ends first.
int open_when_read(pid_t pid, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (still_running(pid) && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// Writes `text` to the pipe `fd`; a reader that has gone is no failure of the test (the checks of
// the run's ending say what went wrong).
void feed(int fd, const std::string& text) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// A signal sent from this (the outer) namespace while the triangle streams: the Hessian file is a
// pipe the test feeds, half of it, then the signal, then (if the run goes on) the rest.
TEST(PidOne, ASignalThatTheKernelDropsLeavesTheRunToGoOn) {
  ScratchDir dir;
  std::string refusal;
  const std::vector<std::string> unshare = pid_namespace_arguments(dir, refusal);
  struct Case {
    int signal;
    int status;          // the exit status (none ends by a signal)
    std::string report;  // its line on standard error; empty: none, and the complete file
  };
  const Case cases[] = {
      {SIGUSR1, 0, ""},
      {SIGHUP, 0, ""},
      {SIGALRM, 0, ""},
      {SIGRTMIN + 3, 0, ""},
      {SIGSEGV, 0, ""},
      {SIGABRT, 0, ""},
      {SIGINT, 1, "forrtl: error (69): process interrupted (SIGINT)\n"},
      {SIGTERM, 1, "forrtl: error (78): process killed (SIGTERM)\n"},
      {SIGQUIT, 134, "forrtl: error (79): process quit (SIGQUIT)\n"},
  };
  SkippedCases skipped(std::size(cases));
  write_sample_inputs(dir, natom, false);
  const std::string hessian = sample_hessian(natom);
  const std::string full = sample_results(natom, true);
  const std::string before_triangle = full.substr(0, std::size_t(bytes_before_triangle(natom)));
  for (const Case& c : cases) {
    if (skipped.skip(strsignal(c.signal), refusal)) continue;
    SCOPED_TRACE(strsignal(c.signal));
    std::filesystem::remove(dir / "hessian");
    std::filesystem::remove(dir / "r.txt");
    ASSERT_EQ(mkfifo((dir / "hessian").c_str(), 0644), 0);
    RunOptions options;
    options.program = "/usr/bin/unshare";
    options.args = unshare;
    const std::vector<std::string> command = quillon_command({"r.txt", std::to_string(natom), "2"});
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.limits = {{RLIMIT_CORE, 0}};
    options.timeout_seconds = 60;
    options.while_running = [&](pid_t pid) {
      const pid_t run = pid_one_of(pid);
      const int fd = open_when_read(pid, dir / "hessian");
      ASSERT_TRUE(run > 0 && fd >= 0) << "the run never read its Hessian file";
      feed(fd, hessian.substr(0, hessian.size() / 2));
      wait_for_size(pid, dir / "r.txt", off_t(before_triangle.size() + 10 * record_bytes));
      kill(run, c.signal);
      if (c.report.empty()) feed(fd, hessian.substr(hessian.size() / 2));
      // The pipe stays open until a run that was stopped has ended: it never sees the file's end.
      while (!c.report.empty() && still_running(pid)) std::this_thread::sleep_for(100us);
      close(fd);
    };
    const RunResult run = run_quillon(dir, options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << strsignal(run.signal);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    if (c.report.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(difference(dir.read("r.txt"), full), "");
    } else {
      expect_report(run.err, c.report);
      EXPECT_EQ(difference(dir.read("r.txt"), before_triangle), "");
    }
  }
}

// The fault-injection program as PID 1, a fault at the 100th write (a record of the triangle): a
// fault the kernel raises at an instruction ends the run by its signal, after the cut back; one
// that the run raises itself the kernel drops, but for abort's, which ends the run all the same.
TEST(PidOne, ARealFaultStillEndsTheRunByItsSignal) {
  ScratchDir dir;
  std::string refusal;
  const std::vector<std::string> unshare = pid_namespace_arguments(dir, refusal);
  struct Case {
    const char* condition;
    std::string plan;
    int ending;     // the exit status, or minus the signal that ends the run
    bool complete;  // the complete file; otherwise the file up to the triangle
  };
  const Case cases[] = {
      {"a stack overflow", "overflow=write:100", -SIGSEGV, false},
      {"SIGSEGV raised by the run", "raise=write:100:" + std::to_string(SIGSEGV), 0, true},
      {"SIGBUS raised by the run", "raise=write:100:" + std::to_string(SIGBUS), 0, true},
      {"abort", "raise=write:100:" + std::to_string(SIGABRT), 134, false},
  };
  SkippedCases skipped(std::size(cases));
  write_sample_inputs(dir, natom);
  const std::string full = sample_results(natom, true);
  const std::string before_triangle = full.substr(0, std::size_t(bytes_before_triangle(natom)));
  for (const Case& c : cases) {
    if (skipped.skip(c.condition, refusal)) continue;
    SCOPED_TRACE(std::string(c.condition) + ": " + c.plan);
    std::filesystem::remove(dir / "r.txt");
    RunOptions options;
    options.program = "/usr/bin/unshare";
    options.args = unshare;
    const std::vector<std::string> command =
        target_command(QUILLON_FAULT_BINARY, {"r.txt", std::to_string(natom), "2"});
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.env = {std::string(fault_injection::plan_variable) + "=" + c.plan};
    options.limits = {{RLIMIT_CORE, 0}};
    options.timeout_seconds = 60;
    const RunResult run = run_quillon(dir, options);

    EXPECT_FALSE(run.timed_out) << "the run did not end";
    EXPECT_EQ(run.signal != 0 ? -run.signal : run.exit_status, c.ending);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(difference(dir.read("r.txt"), c.complete ? full : before_triangle), "");
  }
}

}  // namespace
}  // namespace quillon::testing
