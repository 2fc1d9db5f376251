// What the built program needs from the machine it runs on. Linked statically it needs nothing:
// it runs in an empty root (a directory holding only the program and a calculation, entered with
// chroot: no shell, no C library, no /proc, /etc or /dev) and there converts the example exactly,
// reports a missing input and a fatal failure as anywhere else, and touches no file but its own.
// Linked dynamically it needs the system's program interpreter and libraries, and cannot start
// there. Every test states both forms and checks the one of this build.

#include <elf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "support/bytes.h"
#include "support/refusals.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

// How the program file says it is to be loaded.
struct LinkForm {
  bool readable = false;
  bool position_independent = false;  // ET_DYN rather than ET_EXEC
  bool has_interpreter = false;       // PT_INTERP: started through the system's loader
  std::vector<std::string> needed;    // DT_NEEDED: the shared libraries it asks for
  bool has_symbol_table = false;      // .symtab: not stripped
};

LinkForm link_form_of(const std::string& path) {
  const std::string bytes = file_contents(path).value_or("");
  LinkForm form;
  const auto header = read_at<Elf64_Ehdr>(bytes, 0);
  if (bytes.size() < sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return form;
  form.readable = true;
  form.position_independent = header.e_type == ET_DYN;
  std::uint64_t dynamic_offset = 0;
  std::uint64_t dynamic_size = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Elf64_Phdr>(
        bytes, header.e_phoff + std::uint64_t{header.e_phentsize} * static_cast<std::uint64_t>(i));
    if (segment.p_type == PT_INTERP) form.has_interpreter = true;
    if (segment.p_type == PT_DYNAMIC) {
      dynamic_offset = segment.p_offset;
      dynamic_size = segment.p_filesz;
    }
  }
  // The names of DT_NEEDED are offsets into the string table that DT_STRTAB gives by address.
  std::vector<std::uint64_t> name_offsets;
  std::uint64_t strtab_address = 0;
  for (std::uint64_t at = dynamic_offset; at + sizeof(Elf64_Dyn) <= dynamic_offset + dynamic_size;
       at += sizeof(Elf64_Dyn)) {
    const auto entry = read_at<Elf64_Dyn>(bytes, at);
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_NEEDED) name_offsets.push_back(entry.d_un.d_val);
    if (entry.d_tag == DT_STRTAB) strtab_address = entry.d_un.d_ptr;
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Elf64_Phdr>(
        bytes, header.e_phoff + std::uint64_t{header.e_phentsize} * static_cast<std::uint64_t>(i));
    if (segment.p_type != PT_LOAD || strtab_address < segment.p_vaddr ||
        strtab_address >= segment.p_vaddr + segment.p_filesz)
      continue;
    for (std::uint64_t name : name_offsets) {
      const std::uint64_t at = strtab_address - segment.p_vaddr + segment.p_offset + name;
      if (at < bytes.size()) form.needed.emplace_back(bytes.c_str() + at);
    }
  }
  for (int i = 0; i < header.e_shnum; ++i) {
    const auto section = read_at<Elf64_Shdr>(
        bytes, header.e_shoff + std::uint64_t{header.e_shentsize} * static_cast<std::uint64_t>(i));
    if (section.sh_type == SHT_SYMTAB) form.has_symbol_table = true;
  }
  return form;
}

TEST(SelfContained, TheProgramFileAsksForWhatItsLinkNeeds) {
  const LinkForm form = link_form_of(quillon_binary());
  ASSERT_TRUE(form.readable) << quillon_binary();
  ScratchDir dir;
  RunOptions ldd;
  ldd.program = "/usr/bin/ldd";
  ldd.args = {quillon_binary()};
  const RunResult listed = run_quillon(dir, ldd);
  if (quillon_is_static()) {
    // Loaded by the kernel alone, relocating itself; shipped stripped.
    EXPECT_FALSE(form.has_interpreter);
    EXPECT_TRUE(form.needed.empty()) << form.needed.front();
    EXPECT_FALSE(form.has_symbol_table);
    // Position-independent, so that its code lies at a new address in every run, wherever the
    // toolchain can link it so (static-pie).
    EXPECT_EQ(form.position_independent, QUILLON_STATIC_PIE != 0);
    // ldd names a static-pie program "statically linked", a fixed-address one "not a dynamic
    // executable"; either way it lists no library.
    const std::string said = listed.out + listed.err;
    EXPECT_TRUE(said == "\tstatically linked\n" || said == "\tnot a dynamic executable\n") << said;
  } else {
    EXPECT_TRUE(form.has_interpreter);
    EXPECT_NE(std::find(form.needed.begin(), form.needed.end(), "libc.so.6"), form.needed.end());
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find("libc.so.6 => /"), std::string::npos) << listed.out;
  }
}

// The empty-root runs trace the program's system calls, by the numbers, registers and seccomp
// filter of x86-64.
#if defined(__x86_64__)

// A run of /quillon inside the root `root`, from its directory `cwd`, under ptrace: every file
// name it hands to the kernel is recorded.
struct RootedRun {
  bool started = false;  // false: the test could not enter the root (see `why`)
  std::string why;
  bool refused = false;  // not started because this machine refuses a step (`why` says which)
  long exec_result = 1;  // the return value of the program's execve: 0, or -errno
  int exit_status = -1;
  std::string out;
  std::string err;
  std::set<std::string> names;  // the file names of its system calls
  std::set<long> calls;         // the numbers of its system calls
};

// The system calls that take a file name, and the argument that holds it (0 = the first).
constexpr std::pair<long, int> calls_with_names[] = {
    {SYS_open, 0},       {SYS_creat, 0},     {SYS_stat, 0},       {SYS_lstat, 0},
    {SYS_access, 0},     {SYS_readlink, 0},  {SYS_truncate, 0},   {SYS_chdir, 0},
    {SYS_rename, 0},     {SYS_mkdir, 0},     {SYS_rmdir, 0},      {SYS_unlink, 0},
    {SYS_execve, 0},     {SYS_chmod, 0},     {SYS_chown, 0},      {SYS_openat, 1},
    {SYS_openat2, 1},    {SYS_mkdirat, 1},   {SYS_newfstatat, 1}, {SYS_unlinkat, 1},
    {SYS_readlinkat, 1}, {SYS_faccessat, 1}, {SYS_faccessat2, 1}, {SYS_statx, 1},
    {SYS_fchmodat, 1},   {SYS_execveat, 1},  {SYS_renameat, 1},   {SYS_renameat2, 1},
};

int name_argument(long call) {
  for (auto [named, argument] : calls_with_names) {
    if (named == call) return argument;
  }
  return -1;
}

std::string tracee_string(pid_t pid, unsigned long long address) {
  std::string text;
  while (text.size() < 4096) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, address + text.size(), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return text;
      text += c;
    }
  }
  return text;
}

// The steps of the child before it starts the program, as it reports the one that failed.
enum class Step : int {
  chroot,
  unshare,
  id_map,
  chroot_in_namespace,
  chdir,
  ptrace,
  seccomp,
  start
};
constexpr const char* step_names[] = {
    "chroot",
    "a user and mount namespace (unshare)",
    "the user namespace's id maps (/proc/self/*_map)",
    "chroot in a user namespace",
    "the change into the root's directory",
    "being traced (ptrace)",
    "a seccomp filter",
    "its start (no word from the child within 60 s)",
};

struct StepFailed {
  Step step;
  int error;
};

// Enters `root` as its root directory. Without the privilege for chroot, a user namespace in
// which the caller is root gives it. Returns the step that failed with its errno (0 when entered).
StepFailed enter_root(const std::string& root) {
  if (chroot(root.c_str()) == 0) return {Step::chroot, 0};
  if (errno != EPERM) return {Step::chroot, errno};
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return {Step::unshare, errno};
  const std::pair<const char*, std::string> maps[] = {
      {"/proc/self/setgroups", "deny"},
      {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
      {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}};
  for (const auto& [file, line] : maps) {
    const int fd = open(file, O_WRONLY);
    if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()))
      return {Step::id_map, errno};
    close(fd);
  }
  return {Step::chroot_in_namespace, chroot(root.c_str()) == 0 ? 0 : errno};
}

// Whether the machine refused `failed` (a privilege or a feature it does not give), rather than
// the step failing for another reason. Without /proc there are no id maps to write.
bool refused(const StepFailed& failed) {
  if (failed.step == Step::chdir || failed.step == Step::start) return false;
  return is_refusal(failed.error) || (failed.step == Step::id_map && failed.error == ENOENT);
}

// Linux 3.2, the oldest kernel the static program is built for, ends the x86-64 system call table
// at process_vm_writev (311); every later call (kcmp, 312, came with 3.5) is unknown to it.
constexpr unsigned first_call_after_3_2 = 312;

// Makes every system call numbered `first_call_after_3_2` or above fail with ENOSYS, as a kernel
// without them answers. The C library's start-up tries some of them (rseq, getrandom) and must
// go on without. False when the filter cannot be set.
bool answer_newer_calls_as_unknown() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first_call_after_3_2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Waits for the traced child's next stop or its end, until `deadline`: false when it has neither
// stopped nor ended by then (it is then killed, and reaped into `status`).
bool next_stop(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      return false;
    }
    usleep(50);
  }
}

RootedRun run_in_root(const std::string& root, const std::string& cwd,
                      const std::vector<std::string>& args, bool oldest_kernel = false) {
  ScratchDir streams;  // outside the root, opened before it is entered
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((streams / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((streams / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(124);
    StepFailed failed = enter_root(root);
    if (failed.error == 0 && chdir(cwd.c_str()) != 0) failed = {Step::chdir, errno};
    if (failed.error == 0 && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      failed = {Step::ptrace, errno};
    const unsigned kept = static_cast<unsigned>(report[1]);
    if (failed.error == 0 && kept > 3 && close_range(3, kept - 1, 0) != 0) _exit(124);
    if (failed.error == 0 && close_range(kept + 1, ~0U, 0) != 0) _exit(124);
    // From here on the calls newer than the oldest kernel fail (close_range is one of them).
    if (failed.error == 0 && oldest_kernel && !answer_newer_calls_as_unknown())
      failed = {Step::seccomp, errno};
    if (failed.error != 0) {
      (void)!write(report[1], &failed, sizeof failed);
      _exit(125);
    }
    close(report[1]);
    std::vector<std::string> argv_strings{"/quillon"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // A locale and a home named, as a user's shell would: nothing of them may be looked up.
    std::string env_strings[] = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=/"};
    char* envp[] = {env_strings[0].data(), env_strings[1].data(), env_strings[2].data(), nullptr};
    raise(SIGSTOP);  // for the tracer to set its options
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(report[1]);
  RootedRun run;
  StepFailed failed{};
  pollfd report_ready{report[0], POLLIN, 0};
  if (poll(&report_ready, 1, 60'000) != 1) {
    kill(pid, SIGKILL);
    failed = {Step::start, ETIMEDOUT};
  }
  if (failed.error != 0 || read(report[0], &failed, sizeof failed) == sizeof failed) {
    const std::string step = step_names[static_cast<int>(failed.step)];
    run.refused = refused(failed);
    run.why = run.refused ? refusal(step, failed.error)
                          : "entering the empty root and tracing: " + step + ": " +
                                std::strerror(failed.error);
    close(report[0]);
    waitpid(pid, nullptr, 0);
    return run;
  }
  close(report[0]);
  run.started = true;

  // The traced run ends within a minute, or has hung.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended_in_time = next_stop(pid, status, deadline);  // the stop before execve
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  bool in_call = false;
  bool exec_seen = false;
  int deliver = 0;
  while (ended_in_time) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long{deliver}));
    deliver = 0;
    ended_in_time = next_stop(pid, status, deadline);
    if (!ended_in_time || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The exec event stop carries no signal; any other stop delivers its signal.
      if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) deliver = WSTOPSIG(status);
      continue;
    }
    in_call = !in_call;
    user_regs_struct regs{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    const long call = static_cast<long>(regs.orig_rax);
    if (!in_call) {
      if (call == SYS_execve && !exec_seen) {
        exec_seen = true;
        run.exec_result = static_cast<long>(regs.rax);
      }
      continue;
    }
    if (!exec_seen) continue;  // the test's own child, before the program
    run.calls.insert(call);
    const unsigned long long arguments[] = {regs.rdi, regs.rsi};
    const int at = name_argument(call);
    if (at >= 0) {
      std::string name = tracee_string(pid, arguments[at]);
      if (!name.empty()) run.names.insert(name);
    }
  }
  if (!ended_in_time) {
    ADD_FAILURE() << "the traced run in the empty root had not ended after 60 s, and was killed; "
                  << run.calls.size() << " system calls seen";
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = file_contents(streams / "out").value_or("");
  run.err = file_contents(streams / "err").value_or("");
  return run;
}

// The empty root: the program and a copy of the bundled example, nothing else.
class EmptyRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(quillon_binary(), root / "quillon");
    std::filesystem::copy(source_path("examples/water"), root / "water");
    chmod(root.path().c_str(), 0755);
  }

  // A run this machine refuses (a chroot, a user namespace, ptrace or seccomp it does not give)
  // skips the test: it then returns at once, as after any run that did not start.
  RootedRun run(const std::string& cwd, const std::vector<std::string>& args,
                bool oldest_kernel = false) {
    RootedRun run = run_in_root(root.path(), cwd, args, oldest_kernel);
    SkippedCases skipped(1);
    if (!run.started && !skipped.skip("the run in the empty root", run.refused ? run.why : ""))
      ADD_FAILURE() << run.why;
    return run;
  }

  // The file names the run may use: its results and input files (by full name), and the one the
  // C library's start-up in a static-pie program looks at (readlink of /proc/self/exe, to know
  // where the program lies; in the empty root it finds nothing, and nothing depends on it). A
  // locale, the user database, a name service or a library loaded at run time would show here.
  static void expect_only_names(const RootedRun& run, std::set<std::string> allowed) {
    allowed.insert("/proc/self/exe");
    for (const std::string& name : run.names) {
      EXPECT_TRUE(allowed.count(name)) << "the run looked up " << name;
    }
    for (long call : {SYS_socket, SYS_connect, SYS_clone, SYS_clone3, SYS_fork, SYS_vfork}) {
      EXPECT_FALSE(run.calls.count(call)) << "the run made system call " << call;
    }
  }

  // In a dynamic link the kernel needs the program's interpreter, which the root does not hold.
  static void expect_not_started(const RootedRun& run) {
    EXPECT_EQ(run.exec_result, -ENOENT);
    EXPECT_EQ(run.exit_status, 127);
  }

  ScratchDir root;
};

TEST_F(EmptyRoot, TheExampleConvertsExactly) {
  const RootedRun result = run("/water", {"results", "3", "2"});
  if (!result.started) return;
  if (!quillon_is_static()) {
    expect_not_started(result);
    return;
  }
  EXPECT_EQ(result.exec_result, 0);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(file_contents(root / "water/results"),
            file_contents(source_path("examples/water/expected.results")));
  expect_only_names(result,
                    {"/water/results", "/water/xtbout", "/water/gradient", "/water/hessian"});
}

// Only the system calls of the oldest kernel named for the program: the newer ones it or its C
// library tries are refused as unknown, and the example still converts exactly.
TEST_F(EmptyRoot, TheExampleConvertsWithTheSystemCallsOfTheOldestKernel) {
  const RootedRun result = run("/water", {"results", "3", "2"}, true);
  if (!result.started) return;
  if (!quillon_is_static()) {
    expect_not_started(result);
    return;
  }
  EXPECT_EQ(result.exec_result, 0);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(file_contents(root / "water/results"),
            file_contents(source_path("examples/water/expected.results")));
  // The filter was in place: the start-up did try calls newer than the kernel.
  EXPECT_TRUE(std::any_of(result.calls.begin(), result.calls.end(),
                          [](long call) { return call >= long{first_call_after_3_2}; }));
}

TEST_F(EmptyRoot, AMissingInputIsReported) {
  std::filesystem::remove(root / "water/hessian");
  const RootedRun result = run("/water", {"results", "3", "2"});
  if (!result.started) return;
  if (!quillon_is_static()) {
    expect_not_started(result);
    return;
  }
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, " Error: hessian is not existed in current folder!\n");
  EXPECT_EQ(result.err, "");
  expect_only_names(result,
                    {"/water/results", "/water/xtbout", "/water/gradient", "/water/hessian"});
}

TEST_F(EmptyRoot, AFatalFailureIsReportedWithTheProgramsCallStack) {
  const RootedRun result = run("/water", {"/water/none/results", "3", "2"});
  if (!result.started) return;
  if (!quillon_is_static()) {
    expect_not_started(result);
    return;
  }
  EXPECT_EQ(result.exit_status, 29);
  // The stack walk needs no unwinding library from the machine; every row is the program's.
  const std::vector<TableRow> rows =
      expect_report(result.err,
                    "forrtl: No such file or directory\n"
                    "forrtl: severe (29): file not found, unit 11, file /water/none/results\n");
  for (const TableRow& row : rows) EXPECT_EQ(row.image, "quillon");
  expect_rows_from_failing_routine(rows);
  expect_only_names(result, {"/water/none/results"});
}

#else

TEST(EmptyRoot, TracesTheProgramOnX86_64Only) {
  GTEST_SKIP() << "the empty-root runs trace the program's system calls with ptrace and read "
                  "them as x86-64 calls (numbers, registers, seccomp filter); a cross build's "
                  "program runs under qemu-user besides, where ptrace sees the emulator's calls "
                  "instead of the program's";
}

#endif  // __x86_64__

}  // namespace
}  // namespace quillon::testing
