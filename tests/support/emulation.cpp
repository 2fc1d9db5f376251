#include "support/emulation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

namespace quillon::testing {
namespace {

// Sends `signal` to this process with it blocked, and takes it back.
bool emulator_sends(int signal) {
  sigset_t only;
  sigset_t before;
  sigemptyset(&only);
  sigaddset(&only, signal);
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
  int left_out = 0;
  for (int signal : signals) {
    if (signal < SIGRTMIN || emulator_sends(signal)) {
      carried.push_back(signal);
      continue;
    }
    ++left_out;
    std::cout << "[ LEFT OUT ] " << strsignal(signal) << " (" << signal
              << "): " << real_time_signal_not_carried << "\n";
  }
  ::testing::Test::RecordProperty("signals_left_out", left_out);
  return carried;
}

}  // namespace quillon::testing
