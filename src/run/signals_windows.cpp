// The interruptions on Windows: the console's events. Ctrl-C is reported as SIGINT (69);
// Ctrl-Break, closing the console, logging off and shutting down as SIGTERM (78); both end the run
// with status 1 and whole records.
//
// The system runs the console handler on a thread of its own, while the main thread goes on. So
// the handler first stops the main thread (SuspendThread, made sure of by GetThreadContext, which
// returns once it has stopped). The main thread writes each record with one WriteFile, which the
// system makes whole or not at all before the thread stops, so the file ends in whole records, or
// in one record more than counted; the cut then keeps exactly the whole records. The main thread
// never runs again: the handler reports (with the main thread's calls, from where it stopped),
// closes the files, and ends the process. When the main
// thread has already begun an ending of its own (a fatal report or the normal end:
// block_asynchronous_signals), it is let go on and the handler waits for the process to end.

#include <atomic>
#include <cstdint>

#include "run/call_stack.h"
#include "run/catalogue.h"
#include "run/connection.h"
#include "run/os.h"
#include "run/os_windows.h"
#include "run/report_text.h"
#include "run/signals.h"

namespace quillon {
namespace {

HANDLE main_thread = nullptr;
std::atomic<bool> ending_begun{false};
std::atomic<bool> event_taken{false};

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

[[gnu::noinline]] BOOL WINAPI on_console_event(DWORD event) {
  Failure failure = Failure::killed;
  if (event == CTRL_C_EVENT) {
    failure = Failure::interrupted;
  } else if (event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT &&
             event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  // One event ends the run; one that comes while it does waits for the end.
  if (event_taken.exchange(true)) wait_for_the_end();
  stop_main_thread();
  if (ending_begun.load()) {
    ResumeThread(main_thread);
    wait_for_the_end();
  }
  constinit static ReportText report;
  cut_all_to_whole_records();
  place_after_records(os::standard_error);
  report.start(os::standard_error);
  append_report_line(report, failure, {});
  // The table is the stopped main thread's, from the instruction it stopped at.
  constexpr int max_frames = 128;
  static std::uintptr_t frames[max_frames];
  append_call_stack_table(report, frames, os::walk_thread_stack(main_thread, frames, max_frames));
  report.send();
  close_all_connections();
  // At once, as _exit: nothing of the stopped thread's (the C library's locks) is waited for.
  TerminateProcess(GetCurrentProcess(), 1);
  wait_for_the_end();
}

}  // namespace

void catch_ending_signals() {
  prepare_call_stack_table();
  (void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Writes raise nothing on Windows: a write to a pipe without a reader, or to a full disk, fails.
void ignore_write_signals() {}

void block_asynchronous_signals() noexcept { ending_begun.store(true); }

}  // namespace quillon
