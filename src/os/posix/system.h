#pragma once
// What the POSIX files (src/os/posix/) ask of the system they are built for beyond what POSIX
// gives: one implementation for each system, in that system's folder (src/os/linux/ for Linux
// with glibc and ELF), with list_code_images of call_stack_walk.h beside them. docs/design.md
// says, for a new system, what each must do.

#include <signal.h>

namespace quillon::os {

// Adds to `signals` the signals of this system beyond POSIX's (signals_posix.cpp lists those)
// whose default action ends the process and that other processes, timers and limits send: on
// Linux SIGPWR, SIGSTKFLT and the real-time signals. Async-signal-safe.
void add_system_ending_signals(sigset_t& signals) noexcept;

// The highest signal number of this system: every signal is 1 ... this.
int highest_signal() noexcept;

// A descriptor that holds the place of a standard stream closed at start when the null device
// cannot be opened (a bare chroot): nothing can be read from it or written to it. -1 when there is
// none.
int open_place_holder() noexcept;

}  // namespace quillon::os
