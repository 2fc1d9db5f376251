#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/refusals.h"

namespace quillon::testing {

std::string source_path(const std::string& relative) {
  return std::string(QUILLON_SOURCE_DIR) + "/" + relative;
}

std::string quillon_binary() { return QUILLON_BINARY; }
std::string quillon_symbols() { return QUILLON_SYMBOLS; }
bool quillon_is_static() { return QUILLON_STATIC_LINK != 0; }

// The emulator is given the binary's path as the program's argv[0] (-0) too, as a native start
// would have it.
std::vector<std::string> target_command(const std::string& binary,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> command;
  const std::string emulator = QUILLON_EMULATOR;
  if (!emulator.empty()) command = {emulator, "-0", binary};
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> quillon_command(const std::vector<std::string>& args) {
  return target_command(quillon_binary(), args);
}

namespace {

// Where the child of an unprivileged emulated run holds the binary for the emulator.
constexpr int emulated_binary_fd = 900;

// Collects both streams; `out_pieces`, when given, gets each read of standard output separately.
// With a timeout above 0 the child `pid` is killed when it has not closed both streams within
// that many seconds; the return value says whether it was.
bool read_both(int out_fd, int err_fd, std::string& out, std::string& err,
               std::vector<std::string>* out_pieces, pid_t pid, int timeout_seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (timeout_seconds > 0 && !killed) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // The deadline: the streams close once the child is gone.
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 0 && out_pieces != nullptr)
          out_pieces->emplace_back(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return killed;
}

// A step of the child's before the program starts that failed, as the child reports it.
enum class Step : int { stdout_file, stderr_file, broken_pipe, chdir, program, limit, user };
struct StepFailed {
  Step step;
  int error;
  int resource;  // of Step::limit
  rlim_t value;
};

[[noreturn]] void step_failed(int report, StepFailed failed) {
  (void)!write(report, &failed, sizeof failed);
  _exit(125);
}

// What the step asked of the machine.
std::string what_of(const StepFailed& failed) {
  switch (failed.step) {
    case Step::stdout_file: return "opening the file for standard output";
    case Step::stderr_file: return "opening the file for standard error";
    case Step::broken_pipe: return "a pipe without its reader";
    case Step::chdir: return "the change into the run's directory";
    case Step::program: return "opening the program";
    case Step::limit: {
      const char* name = failed.resource == RLIMIT_AS       ? "RLIMIT_AS"
                         : failed.resource == RLIMIT_FSIZE  ? "RLIMIT_FSIZE"
                         : failed.resource == RLIMIT_NOFILE ? "RLIMIT_NOFILE"
                         : failed.resource == RLIMIT_CORE   ? "RLIMIT_CORE"
                                                            : "a resource limit";
      return std::string(name) + " = " + std::to_string(failed.value);
    }
    case Step::user: return "the switch to user 65534";
  }
  return "";
}

// Writes '.' into the pipe `fd` until it holds no more.
void fill_pipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string dots(4096, '.');
  while (write(fd, dots.data(), dots.size()) > 0) {}
  while (write(fd, ".", 1) == 1) {}  // the last bytes, short of a page
  fcntl(fd, F_SETFL, flags);
}

}  // namespace

RunResult run_quillon(const ScratchDir& dir, RunOptions options) {
  std::vector<std::string> argv_strings{options.program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  if (options.program.empty()) {
    argv_strings = quillon_command(options.args);
  } else if (options.program_is_built) {
    argv_strings = target_command(options.program, options.args);
  }
  const std::string program = argv_strings.front();
  // An emulator started as the other user opens the binary by a path that user may not reach:
  // the child opens it before the switch, and the emulator gets it as /proc/self/fd/N.
  const std::string emulator = QUILLON_EMULATOR;
  const bool emulated = !emulator.empty() && program == emulator;
  const std::string target = emulated ? argv_strings[3] : program;
  if (emulated && options.unprivileged)
    argv_strings[3] = "/proc/self/fd/" + std::to_string(emulated_binary_fd);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The environment: only what the program may look at, and what the sanitizers need.
  std::vector<std::string> env_strings{"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (options.home) env_strings.push_back("HOME=" + *options.home);
  for (const std::string& entry : options.env) {
    // An entry takes the place of a default of the same name.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env_strings, [&](const std::string& e) { return e.starts_with(name); });
    env_strings.push_back(entry);
  }
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(keep))
      env_strings.push_back(std::string(keep) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string cwd = options.cwd.value_or(dir.path());
  int out_pipe[2];
  int err_pipe[2];
  int report[2];
  // A packet socket keeps the boundary of every write request: each read returns one of them.
  int out_made = options.stdout_per_write
                     ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pipe)
                     : pipe2(out_pipe, O_CLOEXEC);
  if (out_made != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stderr_full) fill_pipe(err_pipe[1]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    if (!options.stdout_file.empty()) {
      int file = open(options.stdout_file.c_str(), O_WRONLY);
      if (file < 0 || dup2(file, STDOUT_FILENO) < 0)
        step_failed(report[1], {Step::stdout_file, errno, 0, 0});
    }
    if (!options.stderr_file.empty()) {
      int file = open(options.stderr_file.c_str(), O_WRONLY);
      if (file < 0 || dup2(file, STDERR_FILENO) < 0)
        step_failed(report[1], {Step::stderr_file, errno, 0, 0});
    }
    for (int fd : options.broken_pipes) {
      int ends[2];
      if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], fd) < 0)
        step_failed(report[1], {Step::broken_pipe, errno, 0, 0});
    }
    // The program starts with the three standard streams only, whatever the test runner left
    // open: descriptor limits then mean the same under any runner. The report's end stays open
    // until the exec closes it.
    const int report_fd = 3;
    if (report[1] != report_fd && (dup3(report[1], report_fd, O_CLOEXEC) < 0)) _exit(124);
    if (close_range(report_fd + 1, ~0U, 0) != 0) {
      for (long fd = report_fd + 1, open_max = sysconf(_SC_OPEN_MAX); fd < open_max; ++fd)
        close(static_cast<int>(fd));
    }
    for (int fd : options.closed_streams) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Whatever the test runner ignores (a SIGHUP under nohup), the program starts with every
    // signal at its default action.
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    }
    for (int s : options.ignored_signals) signal(s, SIG_IGN);
    umask(options.umask);
    if (chdir(cwd.c_str()) != 0) step_failed(report_fd, {Step::chdir, errno, 0, 0});
    if (emulated && options.unprivileged) {
      int fd = open(target.c_str(), O_RDONLY);
      if (fd < 0 ||
          (fd != emulated_binary_fd && (dup2(fd, emulated_binary_fd) < 0 || close(fd) != 0)))
        step_failed(report_fd, {Step::program, errno, 0, 0});
    }
    for (auto [resource, value] : options.limits) {
      rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0)
        step_failed(report_fd, {Step::limit, errno, resource, value});
    }
    // The other user may not reach the build tree (a checkout under /root, mode 0700): the
    // program is opened before the switch and started through that descriptor.
    const bool drop = options.unprivileged && geteuid() == 0;
    int program_fd = drop ? open(program.c_str(), O_PATH | O_CLOEXEC) : -1;
    if (drop && program_fd < 0) step_failed(report_fd, {Step::program, errno, 0, 0});
    if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      step_failed(report_fd, {Step::user, errno, 0, 0});
    if (program_fd >= 0) {
      fexecve(program_fd, argv.data(), envp.data());
    } else {
      execve(program.c_str(), argv.data(), envp.data());
    }
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report[1]);
  RunResult result;
  // The child's report ends (EOF) when it starts the program. Before while_running it is asked
  // without sleeping, so that while_running follows the start at once, as a test's signal must
  // find the run young; otherwise the test sleeps, and leaves the processor to the child.
  StepFailed failed{};
  const auto started_by =
      std::chrono::steady_clock::now() + std::chrono::seconds(run_guard_seconds);
  const int wait_ms = options.while_running ? 0 : 100;
  for (pollfd started{report[0], POLLIN, 0}; poll(&started, 1, wait_ms) != 1;) {
    if (std::chrono::steady_clock::now() < started_by) continue;
    kill(pid, SIGKILL);
    ADD_FAILURE() << "the child did not start the program within " << run_guard_seconds
                  << " s: killed";
    break;
  }
  const bool set_up = read(report[0], &failed, sizeof failed) != sizeof failed;
  close(report[0]);
  if (!set_up) {
    const bool refused = (failed.step == Step::limit || failed.step == Step::user);
    if (refused && is_refusal(failed.error)) {
      result.refused = refusal(what_of(failed), failed.error);
      // For a test that does not look for the refusal: its failure then says why.
      result.err = "(the test's harness: " + result.refused + ")\n";
    } else {
      ADD_FAILURE() << "the run could not be set up: " << what_of(failed) << ": "
                    << std::strerror(failed.error);
    }
  } else if (options.while_running) {
    options.while_running(pid);
  }
  const int seconds = options.timeout_seconds > 0 ? options.timeout_seconds : run_guard_seconds;
  result.timed_out =
      read_both(out_pipe[0], err_pipe[0], result.out, result.err,
                options.stdout_per_write ? &result.out_writes : nullptr, pid, seconds);
  if (result.timed_out && options.timeout_seconds == 0) {
    ADD_FAILURE() << "the run of " << program << " had not ended after " << run_guard_seconds
                  << " s, and was killed (SIGKILL); it wrote to standard error:\n"
                  << result.err;
  }
  // A child that has closed both streams has nearly always ended; one that goes on is given as
  // long again.
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_guard_seconds);
  for (pid_t ended = 0; ended != pid;) {
    ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended < 0 && errno != EINTR) break;
    if (ended == 0 && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run of " << program << " closed its output but had not ended after "
                    << run_guard_seconds << " s more, and was killed (SIGKILL)";
      kill(pid, SIGKILL);
      while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
      break;
    }
    if (ended == 0) usleep(200);
  }
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // The emulator's own word on a signal that ended the program is not the program's output.
  if (emulated && result.signal != 0) {
    const std::size_t line = result.err.rfind("qemu: uncaught target signal ");
    if (line != std::string::npos && result.err.find('\n', line) == result.err.size() - 1)
      result.err.erase(line);
  }
  return result;
}

long own_resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string sample_log(const std::string& energy_field) {
  std::string log;
  for (int i = 1; i <= 40; ++i)
    log += "   iteration " + std::to_string(i) + "   energy change 1.0E-06\n";
  log += "   -------------------------------------------------\n";
  std::string line = "   total energy";
  line.resize(30, ' ');
  std::string field = energy_field;
  field.resize(24, ' ');
  log += line + field + " Eh\n";
  log += "   gradient norm              0.000123 Eh/a0\n";
  return log;
}

std::string sample_gradient(int natom) {
  static const char* symbols[] = {"o", "h", "h", "c", "n"};
  std::ostringstream out;
  out << "$grad          cartesian gradients\n";
  out << "  cycle =      1    SCF energy =    -5.0705444406   |dE/xyz| =  0.000123\n";
  for (int i = 0; i < natom; ++i) {
    out << "    " << i * 0.5 << "0000000000000      0.1000000000000      -0.2000000000000      "
        << symbols[i % 5] << "\n";
  }
  for (int i = 0; i < natom; ++i) {
    out << "  " << (i + 1) << ".0000000000000D-03  -" << (i + 2) << ".5000000000000D-04   0."
        << (i + 3) << "000000000000D-05\n";
  }
  out << "$end\n";
  return out.str();
}

std::string sample_hessian(int natom, int per_record) {
  int m = 3 * natom;
  std::ostringstream out;
  out << "$hessian\n";
  int on_record = 0;
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m; ++j) {
      out << "  " << i << "." << (j < 10 ? "00" : j < 100 ? "0" : "") << j;
      if (++on_record == per_record) {
        out << "\n";
        on_record = 0;
      }
    }
  }
  if (on_record != 0) out << "\n";
  return out.str();
}

std::string hessian_bad_on_third_record(int natom) {
  std::string text = sample_hessian(natom);
  const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
  return text.insert(third, " bad");
}

void write_sample_inputs(const ScratchDir& dir, int natom, bool with_hessian) {
  dir.write("xtbout", sample_log());
  dir.write("gradient", sample_gradient(natom));
  if (with_hessian) dir.write("hessian", sample_hessian(natom));
}

}  // namespace quillon::testing
