/*
 * Forks a child that runs the body with its standard error on a pipe, while the parent drains that
 * pipe to its end and only then collects the exit status. Waiting first could hang: a child that
 * fills the pipe blocks until someone reads. A child still going at the deadline is killed and
 * fails the test.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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
  // The body is a few calls of the program's code: a child still going after a minute has hung.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool killed = false;
  char block[4096];
  // The starting 1 only lets the loop begin; a read of 0 means that every copy of the write end is
  // closed.
  for (ssize_t got = 1; got != 0;) {
    pollfd ready{pipe_ends[0], POLLIN, 0};
    // After the kill the poll is passed over, and blocking reads take what the pipe still holds.
    const int polled = killed ? 1 : ::poll(&ready, 1, 100);
    if (polled < 0) continue;
    if (polled == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ::kill(child, SIGKILL);  // its end of the pipe closes with it
      killed = true;
    }
    got = ::read(pipe_ends[0], block, sizeof block);
    if (got > 0) {
      end.err.append(block, static_cast<std::size_t>(got));
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (killed) {
    ADD_FAILURE() << "the child had not ended after 60 s, and was killed; it wrote to standard "
                     "error:\n"
                  << end.err;
  }
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace quillon::testing
