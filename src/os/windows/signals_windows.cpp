// The interruptions on Windows: the console's events. Ctrl-C is reported as SIGINT (69);
// Ctrl-Break, closing the console, logging off and shutting down as SIGTERM (78); both end the run
// with status 1 and whole records.
//
// The system runs the console handler on a thread of its own, while the main thread goes on. So
// the handler first stops the main thread (SuspendThread, made sure of by GetThreadContext, which
// returns once it has stopped). The main thread writes each record with one WriteFile, which the
// system makes whole or not at all before the thread stops, so the file ends in whole records, or
// in one record more than counted; the cut then keeps exactly the whole records. The main thread
// never runs again: the run's part reports (with the main thread's calls, from where it stopped)
// and closes the files, and the handler ends the process. When the main thread has already begun
// an ending of its own (a fatal report or the normal end: block_asynchronous_signals), it is let
// go on and the handler waits for the process to end.
//
// Until the handler is installed, an event ends the process by the system's default
// (STATUS_CONTROL_C_EXIT), with nothing reported. So the entry point installs it first of all
// (hold_console_events), before the run lists the loaded modules. An event that comes before the
// run's handlers are in is held: the handler leaves it for the main thread, which reports it
// itself once they are in (catch_ending_signals), where it holds no lock and has nothing open,
// rather than being stopped wherever it is in its start. One that comes during an answer
// (--help, --version) is held until the process ends: the answer is complete.

#include <atomic>
#include <cstdint>

#include "os/call_stack_walk.h"
#include "os/signals.h"
#include "os/windows/os_windows.h"

namespace quillon::os {
namespace {

EndingHandlers handlers{};
HANDLE main_thread = nullptr;
bool handler_installed = false;
std::atomic<bool> ending_begun{false};
std::atomic<bool> event_taken{false};

// Whose the event is: the main thread's to report (an event held before the run's handlers are
// in), or the handler's (once they are). Exactly one of the two moves it on from `holding`.
enum class Events : int { holding, held_interrupt, held_terminate, handled_when_they_come };
std::atomic<Events> events{Events::holding};

[[noreturn]] void wait_for_the_end() {
  for (;;) Sleep(INFINITE);
}

// Stops the main thread where it is; returns once it has stopped.
void stop_main_thread() {
  SuspendThread(main_thread);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  (void)GetThreadContext(main_thread, &context);
}

BOOL WINAPI on_console_event(DWORD event) {
  Interruption what = Interruption::terminate;
  if (event == CTRL_C_EVENT) {
    what = Interruption::interrupt;
  } else if (event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT &&
             event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  // One event ends the run; one that comes while it does waits for the end.
  if (event_taken.exchange(true)) wait_for_the_end();
  Events expected = Events::holding;
  const Events held =
      what == Interruption::interrupt ? Events::held_interrupt : Events::held_terminate;
  if (events.compare_exchange_strong(expected, held)) wait_for_the_end();  // the main thread's
  stop_main_thread();
  if (ending_begun.load()) {
    ResumeThread(main_thread);
    wait_for_the_end();
  }
  // The calls are the stopped main thread's, from the instruction it stopped at.
  constexpr int max_frames = 128;
  static std::uintptr_t frames[max_frames];
  handlers.interruption(what, frames, walk_thread_stack(main_thread, frames, max_frames));
  // At once, as _exit: nothing of the stopped thread's (the C library's locks) is waited for.
  TerminateProcess(GetCurrentProcess(), 1);
  wait_for_the_end();
}

// The held event, reported by the main thread itself, from here.
[[noreturn, gnu::noinline]] void report_held_event(Interruption what) {
  constexpr int max_frames = 128;
  static std::uintptr_t frames[max_frames];
  handlers.interruption(what, frames, walk_stack(frames, max_frames));
  TerminateProcess(GetCurrentProcess(), 1);
  wait_for_the_end();
}

}  // namespace

void hold_console_events() noexcept {
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void catch_ending_signals(const EndingHandlers& run_handlers) {
  handlers = run_handlers;
  (void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
  const Events held = events.exchange(Events::handled_when_they_come);
  if (held == Events::held_interrupt) report_held_event(Interruption::interrupt);
  if (held == Events::held_terminate) report_held_event(Interruption::terminate);
  hold_console_events();
}

// Writes raise nothing on Windows: a write to a pipe without a reader, or to a full disk, fails.
void ignore_write_signals() {}

void block_asynchronous_signals() noexcept { ending_begun.store(true); }

}  // namespace quillon::os
