#include "run/signals.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "run/call_stack.h"
#include "run/catalogue.h"
#include "run/connection.h"
#include "run/report_text.h"

namespace quillon {
namespace {

// Everything here is async-signal-safe: the report is built in storage prepared beforehand, from
// the catalogue's constant rows, and handed over with write; the closing procedure only closes
// descriptors.
[[gnu::noinline]] void on_interrupt_signal(int signal) {
  constinit static ReportText report;  // ready before any signal: no initialisation in here
  // The files as the run leaves them, before the report says why.
  cut_back_open_connections();
  report.clear();
  Failure failure = Failure::quit;
  if (signal == SIGINT) failure = Failure::interrupted;
  if (signal == SIGTERM) failure = Failure::killed;
  append_report_line(report, failure, {});
  // Leave out this handler and the return path the kernel set up for it: the table starts at
  // the code the signal interrupted.
  append_call_stack_table(report, __builtin_return_address(0));
  write_all(STDERR_FILENO, report.view());
  close_all_connections();
  if (signal == SIGQUIT) abort();
  _exit(1);
}

// sigaction and sigprocmask fail only for a signal number or a `how` that is not valid (EINVAL) or
// a pointer that is not (EFAULT). Their arguments here are fixed and valid, so their results are
// not looked at: there is no failure to handle.
void catch_signal(int signal, bool unless_ignored) {
  struct sigaction current {};
  (void)sigaction(signal, nullptr, &current);
  if (unless_ignored && current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = on_interrupt_signal;
  action.sa_mask = interrupt_signals();
  (void)sigaction(signal, &action, nullptr);
}

}  // namespace

sigset_t interrupt_signals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGQUIT);
  return signals;
}

void block_interrupt_signals() {
  const sigset_t signals = interrupt_signals();
  (void)sigprocmask(SIG_BLOCK, &signals, nullptr);  // cannot fail: see catch_signal
}

void ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &ignore, nullptr);  // cannot fail: see catch_signal
  (void)sigaction(SIGXFSZ, &ignore, nullptr);
}

void catch_interrupt_signals() {
  prepare_call_stack_table();
  catch_signal(SIGINT, true);
  catch_signal(SIGTERM, false);
  catch_signal(SIGQUIT, true);
}

}  // namespace quillon
