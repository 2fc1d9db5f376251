// The program's system services, wrapped at link time (-Wl,--wrap=NAME) for the fault-injection
// build that the failure loop runs (tests/e2e/failure_loop_test.cpp). Without a plan in the
// environment every call goes straight to the service. With one, the calls of each service are
// counted, and the planned call fails with the planned errno (without reaching the service),
// writes only part of its request, or raises a signal first.
//
// Everything here is async-signal-safe: the program's signal handler calls some of these services
// too. The plan is read once, before main.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fault_injection/services.h"

namespace quillon::fault_injection {
namespace {

// The place of a service in the list; naming one that is not listed does not compile.
consteval std::size_t service(std::string_view name) {
  if (index_of(name) == services.size()) throw "not a listed service";
  return index_of(name);
}

enum class Action { fail, short_write, raise_signal, overflow_stack };

struct Planned {
  Action action;
  std::size_t service;
  std::uint64_t call;
  bool and_later;  // "N+": every call from the Nth on
  int value;       // the errno, the signal, or a short write's bytes (-1: none given)
};

constexpr std::size_t any_service = services.size() + 1;  // a plan's "any"
constexpr int max_planned = 8;
Planned planned[max_planned];
int planned_count = 0;
CallCounts own_counts;
CallCounts* counts = &own_counts;

// "S:N" or "S:N:V" after the item's '=', N perhaps followed by "+".
bool parse_call(const char* text, Action action, Planned& item) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  const std::string_view name(text, static_cast<std::size_t>(colon - text));
  item.service = name == "any" ? any_service : index_of(name);
  if (item.service == services.size()) return false;
  char* end = nullptr;
  item.action = action;
  item.call = std::strtoull(colon + 1, &end, 10);
  item.and_later = *end == '+';
  if (item.and_later) ++end;
  item.value = *end == ':' ? static_cast<int>(std::strtol(end + 1, &end, 10)) : -1;
  return item.call > 0 && (*end == ' ' || *end == '\0');
}

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_close(int fd);

void map_count_file(const char* path, std::size_t length) {
  char name[4096];
  if (length >= sizeof name) std::abort();
  std::memcpy(name, path, length);
  name[length] = '\0';
  const int fd = __real_open(name, O_RDWR | O_CLOEXEC);
  void* mapped = fd < 0
                     ? MAP_FAILED
                     : mmap(nullptr, sizeof(CallCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) __real_close(fd);
  if (mapped == MAP_FAILED) std::abort();  // a plan that cannot be followed is the test's fault
  counts = static_cast<CallCounts*>(mapped);
}

// A plan that cannot be read aborts the run: the test that wrote it must not pass on it.
[[gnu::constructor]] void read_plan() {
  const char* plan = std::getenv(plan_variable);
  if (plan == nullptr) return;
  for (const char* at = plan; *at != '\0';) {
    if (*at == ' ') {
      ++at;
      continue;
    }
    const std::size_t length = std::strcspn(at, " ");
    if (std::strncmp(at, "count=", 6) == 0) {
      map_count_file(at + 6, length - 6);
    } else {
      if (planned_count == max_planned) std::abort();
      Planned& item = planned[planned_count++];
      const bool read =
          std::strncmp(at, "fail=", 5) == 0       ? parse_call(at + 5, Action::fail, item)
          : std::strncmp(at, "short=", 6) == 0    ? parse_call(at + 6, Action::short_write, item)
          : std::strncmp(at, "raise=", 6) == 0    ? parse_call(at + 6, Action::raise_signal, item)
          : std::strncmp(at, "overflow=", 9) == 0 ? parse_call(at + 9, Action::overflow_stack, item)
                                                  : false;
      if (!read) std::abort();
    }
    at += length;
  }
}

volatile bool deeper = true;

// Fills the stack until it overflows: the kernel then ends the process with SIGSEGV, unless a
// handler on a stack of its own catches it. The frame is used after the call, so that the call
// cannot become a jump.
[[gnu::noinline]] void overflow_stack(volatile char* outer) {
  volatile char frame[1024];
  frame[0] = outer == nullptr ? 0 : outer[0];
  if (deeper) overflow_stack(frame);
  frame[1] = frame[0];
}

// Counts the call, raises what is planned for it, and says what else is planned: the errno it
// fails with (0 when it does not fail) and whether it is a short write, of how many bytes (-1:
// half of the request).
struct Verdict {
  int error = 0;
  bool short_write = false;
  int short_bytes = -1;
};

Verdict on_call(std::size_t service) {
  const std::uint64_t call = ++counts->calls[service];
  const std::uint64_t overall = ++counts->all_calls;
  Verdict verdict;
  for (int i = 0; i < planned_count; ++i) {
    const Planned& item = planned[i];
    const std::uint64_t counted = item.service == any_service ? overall : call;
    const bool planned_here = (item.service == any_service || item.service == service) &&
                              (item.and_later ? counted >= item.call : counted == item.call);
    if (!planned_here) continue;
    switch (item.action) {
      case Action::raise_signal: raise(item.value); break;
      case Action::overflow_stack: overflow_stack(nullptr); break;
      case Action::fail: verdict.error = item.value; break;
      case Action::short_write:
        verdict.short_write = true;
        verdict.short_bytes = item.value;
        break;
    }
  }
  if (verdict.error != 0 && counts->first_failure_at == 0) counts->first_failure_at = overall;
  return verdict;
}

}  // namespace
}  // namespace quillon::fault_injection

// The coverage build's exit (tools/coverage_exit.cpp) calls this before the counting runtime
// writes its counts: the runtime's own calls (its memory, its files) are then neither counted nor
// failed, and a plan meets the same calls as in any other build.
extern "C" void quillon_fault_plan_ends() {
  quillon::fault_injection::planned_count = 0;
  quillon::fault_injection::counts = &quillon::fault_injection::own_counts;
}

using quillon::fault_injection::on_call;
using quillon::fault_injection::service;
using quillon::fault_injection::Verdict;

// Each wrapper fails as the service does: errno set, and -1 (or a null pointer) returned.
#define QUILLON_FAIL_IF_PLANNED(name, failed)      \
  const Verdict verdict = on_call(service(#name)); \
  if (verdict.error != 0) {                        \
    errno = verdict.error;                         \
    return failed;                                 \
  }

extern "C" {

ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* buffer, size_t size);
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_fstat(int fd, struct stat* file);
int __real_stat(const char* path, struct stat* file);
int __real_flock(int fd, int operation);
char* __real_getcwd(char* buffer, size_t size);
int __real_access(const char* path, int mode);
off_t __real_lseek(int fd, off_t offset, int whence);
char* __real_realpath(const char* path, char* resolved);
int __real_unlink(const char* path);
int __real_fcntl(int fd, int command, ...);
int __real_sigaction(int signal, const struct sigaction* action, struct sigaction* old);
int __real_sigprocmask(int how, const sigset_t* set, sigset_t* old);
void* __real_calloc(size_t count, size_t size);
void* __real_malloc(size_t size);
void* __real_realloc(void* memory, size_t size);
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  QUILLON_FAIL_IF_PLANNED(read, -1);
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO)
    ++quillon::fault_injection::counts->standard_stream_writes;
  QUILLON_FAIL_IF_PLANNED(write, -1);
  if (verdict.short_write) {
    if (verdict.short_bytes == 0) return 0;
    if (verdict.short_bytes < 0 && size >= 2) size /= 2;
    if (verdict.short_bytes > 0 && size > static_cast<size_t>(verdict.short_bytes))
      size = static_cast<size_t>(verdict.short_bytes);
  }
  return __real_write(fd, buffer, size);
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  QUILLON_FAIL_IF_PLANNED(open, -1);
  return __real_open(path, flags, mode);
}

int __wrap_close(int fd) {
  QUILLON_FAIL_IF_PLANNED(close, -1);
  return __real_close(fd);
}

int __wrap_ftruncate(int fd, off_t length) {
  QUILLON_FAIL_IF_PLANNED(ftruncate, -1);
  return __real_ftruncate(fd, length);
}

int __wrap_fstat(int fd, struct stat* file) {
  QUILLON_FAIL_IF_PLANNED(fstat, -1);
  return __real_fstat(fd, file);
}

int __wrap_stat(const char* path, struct stat* file) {
  QUILLON_FAIL_IF_PLANNED(stat, -1);
  return __real_stat(path, file);
}

int __wrap_flock(int fd, int operation) {
  QUILLON_FAIL_IF_PLANNED(flock, -1);
  return __real_flock(fd, operation);
}

char* __wrap_getcwd(char* buffer, size_t size) {
  QUILLON_FAIL_IF_PLANNED(getcwd, nullptr);
  return __real_getcwd(buffer, size);
}

int __wrap_access(const char* path, int mode) {
  QUILLON_FAIL_IF_PLANNED(access, -1);
  return __real_access(path, mode);
}

off_t __wrap_lseek(int fd, off_t offset, int whence) {
  QUILLON_FAIL_IF_PLANNED(lseek, -1);
  return __real_lseek(fd, offset, whence);
}

char* __wrap_realpath(const char* path, char* resolved) {
  QUILLON_FAIL_IF_PLANNED(realpath, nullptr);
  return __real_realpath(path, resolved);
}

int __wrap_unlink(const char* path) {
  QUILLON_FAIL_IF_PLANNED(unlink, -1);
  return __real_unlink(path);
}

// The program passes no argument or an int; a pointer-sized read covers both.
int __wrap_fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  QUILLON_FAIL_IF_PLANNED(fcntl, -1);
  return __real_fcntl(fd, command, argument);
}

int __wrap_sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  QUILLON_FAIL_IF_PLANNED(sigaction, -1);
  return __real_sigaction(signal, action, old);
}

int __wrap_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  QUILLON_FAIL_IF_PLANNED(sigprocmask, -1);
  return __real_sigprocmask(how, set, old);
}
}

namespace {

// A request for memory that fails gives a null pointer, as the C library's does; so does the next
// request of the allocator once an operator new that is to fail is on its way to it.
bool refuse_next_allocation = false;

bool refused(std::size_t service) {
  const bool refuse = on_call(service).error != 0 || refuse_next_allocation;
  refuse_next_allocation = false;
  return refuse;
}

// operator new and operator new[] fail as the allocator they call fails: its next request is
// refused. When that request does not come through the wrapped allocator (the C++ library's own
// operator new, in a dynamic link), the failure is what that operator new gives when nothing can
// be had and there is no new handler: std::bad_alloc.
void* allocate_or_fail(std::size_t service, void* (*allocate)(size_t), void (*release)(void*),
                       size_t size) {
  if (on_call(service).error == 0) return allocate(size);
  refuse_next_allocation = true;
  void* memory = allocate(size);
  if (!refuse_next_allocation) return memory;  // refused, and the refusal answered
  refuse_next_allocation = false;
  release(memory);
  throw std::bad_alloc();
}

void release_object(void* memory) { ::operator delete(memory); }
void release_array(void* memory) { ::operator delete[](memory); }

}  // namespace

extern "C" {

void* __wrap_calloc(size_t count, size_t size) {
  return refused(service("calloc")) ? nullptr : __real_calloc(count, size);
}

void* __wrap_malloc(size_t size) {
  return refused(service("malloc")) ? nullptr : __real_malloc(size);
}

void* __wrap_realloc(void* memory, size_t size) {
  return refused(service("realloc")) ? nullptr : __real_realloc(memory, size);
}

void* __wrap__Znwm(size_t size) {
  return allocate_or_fail(service("_Znwm"), __real__Znwm, release_object, size);
}

void* __wrap__Znam(size_t size) {
  return allocate_or_fail(service("_Znam"), __real__Znam, release_array, size);
}
}
