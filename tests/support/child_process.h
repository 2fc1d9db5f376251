#pragma once
// Code that ends its process (a fatal report, a failed read) run in a child process of the test,
// so that its ending ends only the child.

#include <functional>
#include <string>

namespace quillon::testing {

struct ChildEnd {
  int status = -1;  // the exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, if one did
  std::string err;  // all that it wrote to standard error
};

// Runs `body` in a forked child whose standard error goes to a pipe, and waits for it. A child
// whose body returns exits with status 0.
ChildEnd run_in_child(const std::function<void()>& body);

}  // namespace quillon::testing
