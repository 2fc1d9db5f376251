#pragma once

#include <signal.h>
// Interruption signals: SIGINT, SIGTERM and SIGQUIT end the run with a report.

namespace quillon {

// Installs the handler for SIGTERM, and for SIGINT and SIGQUIT unless they were ignored when the
// program started.
void catch_interrupt_signals();

// A write to a pipe without a reader, or past the file-size limit, fails with its error (EPIPE,
// EFBIG) instead of ending the process by a signal, so that the run can report it.
void ignore_write_signals();

// Holds the interruption signals back from here on: the report that is being written, or the
// complete results file, has nothing to gain from them.
void block_interrupt_signals();

// SIGINT, SIGTERM and SIGQUIT.
sigset_t interrupt_signals() noexcept;

}  // namespace quillon
