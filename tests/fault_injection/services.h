#pragma once
// The system services the program calls, in the order of the call counts that a run under a fault
// plan leaves in its count file (tests/fault_injection/wrapped_services.cpp). Each is named by its
// symbol; the last two are C++'s operator new and operator new[].

#include <array>
#include <cstdint>
#include <string_view>

namespace quillon::fault_injection {

inline constexpr std::array<std::string_view, 21> services = {
    "read",      "write",       "open",   "close",  "ftruncate", "fstat",  "stat",
    "flock",     "getcwd",      "access", "lseek",  "realpath",  "unlink", "fcntl",
    "sigaction", "sigprocmask", "calloc", "malloc", "realloc",   "_Znwm",  "_Znam"};

// The place of `name` in the list; the list's size for a name that is not in it.
constexpr std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < services.size(); ++i) {
    if (services[i] == name) return i;
  }
  return services.size();
}

// The count file: one call count per service, in the order above, how many of the writes went to
// standard output or error, how many calls there were in all, and which of them (counting all)
// was the first that a plan failed (0: none); the test makes it this size.
struct CallCounts {
  std::uint64_t calls[services.size()];
  std::uint64_t standard_stream_writes;
  std::uint64_t all_calls;
  std::uint64_t first_failure_at;
};

// The environment variable that holds a run's plan: items separated by blanks,
//   count=PATH        call counts go to PATH (an existing file of sizeof(CallCounts) bytes)
//   fail=S:N:E        the Nth call of service S fails with errno E; the service is not called
//   short=write:N     the Nth write writes half of its request (at least one byte)
//   short=write:N:B   the Nth write writes at most B bytes of its request; with B = 0 it writes
//                     nothing and returns 0
//   raise=S:N:SIG     signal SIG is raised at the start of the Nth call of S
//   overflow=S:N      the Nth call of S overflows the stack (a crash: SIGSEGV)
// Services are named as above, or "any" for the Nth call of any of them; N counts from 1, and "N+"
// stands for the Nth call and every one after it; E, B and SIG are numbers.
inline constexpr const char* plan_variable = "QUILLON_FAULT_PLAN";

}  // namespace quillon::fault_injection
