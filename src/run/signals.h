#pragma once
// The interruptions that end a run, the operating-system layer's part for them (one implementation
// for each system). On a POSIX system they are signals: SIGINT, SIGTERM and SIGQUIT end the run
// with a report; every other signal whose default action ends the process (but SIGKILL, which
// cannot be caught) first has the results file cut back to its whole records, and then ends it by
// its default action. On Windows they are the console's events: Ctrl-C is reported as SIGINT,
// Ctrl-Break, closing the console, logging off and shutting down as SIGTERM.

namespace quillon {

// Installs the handlers: for SIGTERM always, and for every other signal unless it was ignored
// when the program started (nohup). On Windows, the console handler.
void catch_ending_signals();

// A write to a pipe without a reader, or past the file-size limit, fails with its error (EPIPE,
// EFBIG) instead of ending the process by a signal, so that the run can report it. (Nothing to do
// where writes raise no signal.)
void ignore_write_signals();

// Holds the asynchronous signals back from here on: the report that is being written, or the
// complete results file, has nothing to gain from them. The first step of an ending: a signal
// delivered while this is being called is left to that ending too (its handler returns).
void block_asynchronous_signals() noexcept;

}  // namespace quillon
