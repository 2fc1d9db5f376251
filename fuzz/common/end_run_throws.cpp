// Replaces src/run/end_run.cpp in the fuzz build: the report is written and the connections are
// closed as in the program, and then the failure travels back to the target as an exception.

#include <signal.h>

#include "common/run_ended.h"
#include "os/posix/signals_posix.h"
#include "run/end_run.h"

namespace quillon {

void end_run(int status) {
  // fatal_error blocks the asynchronous signals for the report; the process goes on, so unblock.
  const sigset_t signals = os::asynchronous_signals();
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  throw quillon_fuzz::RunEnded{status};
}

}  // namespace quillon
