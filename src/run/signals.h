#pragma once
// The signals that end a run. SIGINT, SIGTERM and SIGQUIT end it with a report; every other
// signal whose default action ends the process (but SIGKILL, which cannot be caught) first has
// the results file cut back to its whole records, and then ends it by its default action.

#include <signal.h>

namespace quillon {

// Installs the handlers: for SIGTERM always, and for every other signal unless it was ignored
// when the program started (nohup).
void catch_ending_signals();

// A write to a pipe without a reader, or past the file-size limit, fails with its error (EPIPE,
// EFBIG) instead of ending the process by a signal, so that the run can report it.
void ignore_write_signals();

// Holds the asynchronous signals back from here on: the report that is being written, or the
// complete results file, has nothing to gain from them. The first step of an ending: a signal
// delivered while this is being called is left to that ending too (its handler returns).
void block_asynchronous_signals() noexcept;

// The signals caught that other processes, timers and limits send (all caught but the fault
// signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS and SIGABRT, which the code itself
// raises and which holding back would not stop).
sigset_t asynchronous_signals() noexcept;

}  // namespace quillon
