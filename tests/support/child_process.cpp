/*
 * Forks, runs the body in the child with its standard error on a pipe, and has the parent drain
 * that pipe before it waits, since a child blocked on a full pipe could not exit.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quillon::testing {

ChildEnd run_in_child(const std::function<void()>& body) {
  ChildEnd end;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "no pipe for the child's standard error";
    return end;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no child process";
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return end;
  }
  if (child == 0) {
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    body();
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  char block[4096];
  // A read returns 0 only when no write end is open, so the parent had to close its own first.
  for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) != 0;) {
    if (got > 0) {
      end.err.append(block, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace quillon::testing
