// The interruptions on a POSIX system: the signals, their handlers, and the endings after them.
// The signals every POSIX system has are listed here; the system's own (Linux: SIGPWR, SIGSTKFLT,
// the real-time signals) come from its folder (posix/system.h).

#include "os/posix/signals_posix.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "os/call_stack_walk.h"
#include "os/posix/system.h"
#include "os/signals.h"

namespace quillon::os {
namespace {

constexpr int reported_signals[] = {SIGINT, SIGTERM, SIGQUIT};
// Raised by the instruction that fails, or by abort: they run on a stack of their own, so that a
// stack overflow is caught too.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
// Sent by other processes, timers and limits (besides the system's own).
constexpr int other_ending_signals[] = {SIGHUP,  SIGUSR1,   SIGUSR2, SIGALRM,
                                        SIGXCPU, SIGVTALRM, SIGPROF, SIGIO};

// sigaction, sigprocmask, sigaltstack and kill fail only for arguments that are not valid (EINVAL,
// EFAULT, ENOMEM for a stack below the minimum). Their arguments here are fixed and valid, so
// their results are not looked at: there is no failure to handle.

// Set once an ending (a fatal failure, the normal end) has begun, just before it holds the
// asynchronous signals back: one that is delivered in between finds the ending under way and
// leaves it to finish. Its report and status are the run's, not the signal's.
std::atomic<bool> ending_underway{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The run's part of each ending, set before any handler is installed.
EndingHandlers handlers{};

// The process is PID 1 of its PID namespace (a container started without an init): the kernel
// then drops every signal sent to it whose action is the default (SIGKILL and SIGSTOP from an
// outer namespace aside), a signal it sends itself included, and carries out only the faults that
// it raises itself at an instruction. Set before any handler is installed.
bool unkillable = false;

// The signal's default action from here on, and the signal no longer held back.
void restore_default_action(int signal) noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  (void)sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process by `signal`'s default action, as if the signal had never been caught: the
// parent sees "killed by `signal`", with its core where the signal dumps one. As PID 1, where the
// kernel would drop it, the process exits with 128 + `signal` instead, the status a shell gives a
// process that `signal` ends.
[[noreturn]] void end_by_signal(int signal) noexcept {
  restore_default_action(signal);
  if (!unkillable) (void)kill(getpid(), signal);  // delivered before kill returns: not blocked
  _exit(128 + signal);
}

// The faults whose instruction raises its fault again when it is run again.
bool fault_comes_again(int signal) noexcept {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

// Everything in the handlers is async-signal-safe: the stack walk has been made once before
// (catch_ending_signals), and the run's part is too. While a handler runs, the asynchronous
// signals are held back (the handlers' masks).
[[gnu::noinline]] void on_interrupt_signal(int signal) {
  if (ending_underway.load()) return;
  Interruption what = Interruption::quit;
  if (signal == SIGINT) what = Interruption::interrupt;
  if (signal == SIGTERM) what = Interruption::terminate;
  // Leave out this handler and the return path the kernel set up for it: the calls start at the
  // code the signal interrupted.
  constexpr int max_frames = 128;
  std::uintptr_t frames[max_frames];
  const int count = walk_stack(frames, max_frames);
  const int first = first_call_after(frames, count, __builtin_return_address(0));
  handlers.interruption(what, frames + first, count - first);
  // As PID 1, where SIGABRT cannot end the process either, a quit exits with 134 (128 + SIGABRT).
  if (signal == SIGQUIT) end_by_signal(SIGABRT);
  _exit(1);
}

void on_other_ending_signal(int signal) {
  if (ending_underway.load()) return;
  handlers.ending_signal();
  end_by_signal(signal);
}

// The fault signals, raised by the code itself: by an instruction that fails (si_code above 0, the
// kernel's own codes), by abort, or sent by another process.
void on_fault_signal(int signal, siginfo_t* info, void*) {
  const bool from_instruction = info->si_code > 0;
  if (unkillable && !from_instruction) {
    // As PID 1 the kernel would have dropped it; but abort ends the process whatever its signal
    // does (and this is its signal only when the process sent it to itself).
    if (signal != SIGABRT || info->si_pid != getpid()) return;
  }
  // A fault signal is never left: the instruction that raised it would only raise it again.
  handlers.ending_signal();
  if (unkillable && from_instruction && fault_comes_again(signal)) {
    // Only a fault the kernel raises can end PID 1: with the default action restored, the
    // instruction faults again on the return, and the kernel ends the process by its signal.
    restore_default_action(signal);
    return;
  }
  end_by_signal(signal);
}

void catch_signal(int signal, struct sigaction action, bool unless_ignored) {
  struct sigaction current {};
  (void)sigaction(signal, nullptr, &current);
  if (unless_ignored && current.sa_handler == SIG_IGN) return;
  action.sa_mask = asynchronous_signals();
  (void)sigaction(signal, &action, nullptr);
}

void catch_signal(int signal, void (*handler)(int), bool unless_ignored) {
  struct sigaction action {};
  action.sa_handler = handler;
  catch_signal(signal, action, unless_ignored);
}

void use_alternate_signal_stack() noexcept {
  alignas(16) static char stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof stack;
  (void)sigaltstack(&alternate, nullptr);
}

}  // namespace

sigset_t asynchronous_signals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : reported_signals) sigaddset(&signals, signal);
  for (int signal : other_ending_signals) sigaddset(&signals, signal);
  add_system_ending_signals(signals);
  return signals;
}

void block_asynchronous_signals() noexcept {
  ending_underway.store(true);
  const sigset_t signals = asynchronous_signals();
  (void)sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void ignore_write_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &ignore, nullptr);
  (void)sigaction(SIGXFSZ, &ignore, nullptr);
}

void catch_ending_signals(const EndingHandlers& run_handlers) {
  handlers = run_handlers;
  unkillable = getpid() == 1;
  use_alternate_signal_stack();
  // SIGTERM is caught even when it was ignored at start.
  for (int signal : reported_signals) catch_signal(signal, on_interrupt_signal, signal != SIGTERM);
  // As PID 1 the others are left to their default action, which the kernel does not carry out:
  // the run goes on as if they had not been sent.
  if (!unkillable) {
    for (int signal : other_ending_signals) catch_signal(signal, on_other_ending_signal, true);
    sigset_t system_signals;
    sigemptyset(&system_signals);
    add_system_ending_signals(system_signals);
    for (int signal = 1; signal <= highest_signal(); ++signal) {
      if (sigismember(&system_signals, signal) == 1)
        catch_signal(signal, on_other_ending_signal, true);
    }
  }
  struct sigaction fault {};
  fault.sa_sigaction = on_fault_signal;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal : fault_signals) catch_signal(signal, fault, true);
}

}  // namespace quillon::os
