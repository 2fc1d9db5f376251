/*
 * Under emulation, tries each real-time signal on this process and reports the ones that cannot be
 * sent as skipped cases.
 */
#include "support/emulation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

// Sends `signal` to this process with it blocked, and takes it back.
bool emulator_sends(int signal) {
  sigset_t only;
  sigset_t before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Blocked, the sent signal stays pending instead of taking its default action, which would end
  // the process; it must be taken before the old mask returns.
  sigprocmask(SIG_BLOCK, &only, &before);
  const bool sent = kill(getpid(), signal) == 0;
  if (sent) {
    const timespec no_wait{};
    EXPECT_EQ(sigtimedwait(&only, nullptr, &no_wait), signal) << strsignal(signal);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return sent;
}

}  // namespace

std::vector<int> signals_the_emulator_carries(const std::vector<int>& signals) {
  if (!under_emulation) return signals;
  std::vector<int> carried;
  SkippedCases left_out(signals.size());
  for (int signal : signals) {
    // Signals below SIGRTMIN count as carried without being sent.
    const bool sent = signal < SIGRTMIN || emulator_sends(signal);
    const std::string name = std::string(strsignal(signal)) + " (" + std::to_string(signal) + ")";
    if (!left_out.skip(name, sent ? "" : real_time_signal_not_carried)) carried.push_back(signal);
  }
  return carried;
}

}  // namespace quillon::testing
