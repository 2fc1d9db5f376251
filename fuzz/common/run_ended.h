#pragma once
// The fuzz build's seam at the end of a fatal report: end_run throws RunEnded instead of leaving
// the process, so a target sees the failure number and goes on with the next input.

#include <utility>

namespace quillon_fuzz {

struct RunEnded {
  int status;
};

// Runs `body`; 0 when it returns, the failure number when it ends the run.
template <typename Body>
int status_of(Body&& body) {
  try {
    std::forward<Body>(body)();
    return 0;
  } catch (const RunEnded& ended) {
    return ended.status;
  }
}

}  // namespace quillon_fuzz
