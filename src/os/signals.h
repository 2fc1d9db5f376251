#pragma once
// The interruptions that end a run, the operating-system layer's part for them: which events
// there are, the handlers that catch them, and how the process ends after them. What the run does
// at such an ending (cut back, report, close) it hands in as two functions (src/run/
// interruptions.cpp), so that the layer calls nothing of the program by name.
//
// On a POSIX system they are signals: SIGINT, SIGTERM and SIGQUIT are the interruptions, which the
// run reports; every other signal whose default action ends the process (but SIGKILL, which cannot
// be caught) is an ending signal: the run cuts back, and the process then ends by the signal's own
// default action. As PID 1 of a PID namespace, where the kernel carries out no default action but
// that of a fault it raises itself, only the interruptions and the faults are caught, and a fault
// signal that no instruction raised (but abort's) is left as the kernel would leave it. On Windows
// they are the console's events: Ctrl-C is the interrupt, Ctrl-Break, closing the console,
// logging off and shutting down the terminate.

#include <cstdint>

namespace quillon::os {

// SIGINT, SIGTERM, SIGQUIT (and the console events reported as the first two).
enum class Interruption : std::uint8_t { interrupt, terminate, quit };

struct EndingHandlers {
  // An interruption has come: `calls` holds `count` code addresses of the active calls of the
  // code it stopped, innermost first from the instruction it stopped at. Cuts back, reports and
  // closes; on its return the layer ends the process with status 1 (a quit: by SIGABRT, or as
  // PID 1 of a PID namespace with status 134). Runs in a signal handler, or on the console
  // handler's thread with the main thread stopped: async-signal-safe.
  void (*interruption)(Interruption what, const std::uintptr_t* calls, int count);
  // Any other signal that ends the process has come: cuts back; on its return the layer leaves the
  // process to the signal's default action. Async-signal-safe.
  void (*ending_signal)();
};

// Installs the handlers: for SIGTERM always, and for every other signal unless it was ignored
// when the program started (nohup). On Windows, the console handler.
void catch_ending_signals(const EndingHandlers& handlers);

// A write to a pipe without a reader, or past the file-size limit, fails with its error (EPIPE,
// EFBIG) instead of ending the process by a signal, so that the run can report it. (Nothing to do
// where writes raise no signal.)
void ignore_write_signals();

// Holds the asynchronous signals back from here on: the report that is being written, or the
// complete results file, has nothing to gain from them. The first step of an ending: a signal
// delivered while this is being called is left to that ending too (its handler returns).
void block_asynchronous_signals() noexcept;

}  // namespace quillon::os
