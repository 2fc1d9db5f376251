#pragma once
// The POSIX side of the interruptions (signals.h): the set of signals they are.

#include <signal.h>

namespace quillon::os {

// The signals caught that other processes, timers and limits send (all caught but the fault
// signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS and SIGABRT, which the code itself
// raises and which holding back would not stop).
sigset_t asynchronous_signals() noexcept;

}  // namespace quillon::os
