// The POSIX files' system part on Linux with glibc (posix/system.h).

#include <fcntl.h>
#include <signal.h>

#include "os/posix/system.h"

namespace quillon::os {

void add_system_ending_signals(sigset_t& signals) noexcept {
  sigaddset(&signals, SIGPWR);
  sigaddset(&signals, SIGSTKFLT);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
}

int highest_signal() noexcept { return SIGRTMAX; }

// The root directory, opened as a path only: that needs no permission on it, and the descriptor
// can be neither read nor written.
int open_place_holder() noexcept { return ::open("/", O_PATH); }

}  // namespace quillon::os
