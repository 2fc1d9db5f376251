/*
 * Lets tests follow a child process from outside and exchange bytes with it through named pipes.
 * Its state is polled with `waitid` in a way that leaves the child unreaped, so the helpers can be
 * combined in any order while the caller has not yet reaped it. Waits are measured against
 * `patience` on the steady clock. What the child has open is read from `/proc`, while
 * `ResultsPipe` holds the reading end of a FIFO and gathers what arrives in `received_`.
 */
#include "e2e/running.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scratch_dir.h"

namespace quillon::testing {

bool still_running(pid_t pid) {
  siginfo_t info{};
  // `WNOWAIT` leaves an ended child waitable, so its status can be asked for again. With
  // `WNOHANG`, success and a zero `si_pid` mean nothing has ended yet; a failed call counts as not
  // running.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

std::string how_it_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return std::string("cannot be asked: ") + std::strerror(errno);
  if (info.si_pid == 0) return "is still running";
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  // For a child that did not exit by itself, `si_status` holds the signal number instead of an
  // exit status.
  return "was killed by signal " + std::to_string(info.si_status) + " (" +
         strsignal(info.si_status) + ")";
}

namespace {

enum class Waited { done, ended, timed_out };

// Asks `done` every 100 us while `pid` runs, for at most `patience`: a test failure saying what
// it waited for when the time runs out.
template <typename Done>
Waited wait_while_running(pid_t pid, const std::string& what, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The process is checked before the condition, so one that met `done` and ended between two
  // polls gives `ended`, not `done`.
  while (still_running(pid)) {
    if (done()) return Waited::done;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited " << patience.count() << " s for " << what
                    << "; it is still running";
      return Waited::timed_out;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return Waited::ended;
}

}  // namespace

bool wait_until_ended(pid_t pid, const std::string& what) {
  // The condition never holds, so only the end of the process or the deadline leaves the loop.
  return wait_while_running(pid, what + " to end", [] { return false; }) == Waited::ended;
}

int open_fifo_for_writing(pid_t pid, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    // Without a reader a non-blocking open fails with ENXIO instead of waiting.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Only the open had to be non-blocking; later writes through the returned descriptor, which
      // the caller must close, wait for room.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) {
      ADD_FAILURE() << "opening " << path << " for writing: " << std::strerror(errno);
      return -1;
    }
    if (!still_running(pid) || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited for the run to open " << path << " for reading; it "
                    << how_it_ended(pid) << " without doing so";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

bool feed_fifo(pid_t pid, int fd, std::string_view bytes) {
  // A reader that has gone makes a write fail with EPIPE, and raise SIGPIPE: that one is held
  // back in this thread and taken again, instead of ending the test program.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const int flags = fcntl(fd, F_GETFL);
  // A full pipe now gives EAGAIN instead of blocking, which lets the loop check its deadline.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::string failure;
  while (!bytes.empty() && failure.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      // Progress restarts the clock: `patience` limits one stall, not the whole transfer.
      deadline = std::chrono::steady_clock::now() + patience;
    } else if (errno == EPIPE) {
      const timespec no_wait{};
      // The pending SIGPIPE must be taken before the old mask returns, or it would be delivered
      // then.
      sigtimedwait(&pipe_signal, nullptr, &no_wait);
      failure = "the run closed its end";
    } else if (errno != EAGAIN && errno != EINTR) {
      failure = std::string("the write failed: ") + std::strerror(errno);
    } else if (std::chrono::steady_clock::now() > deadline) {
      failure = "the run took nothing for " + std::to_string(patience.count()) + " s";
    } else {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 10);
    }
  }
  fcntl(fd, F_SETFL, flags);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failure.empty()) return true;
  ADD_FAILURE() << "feeding the run through a pipe, " << bytes.size()
                << " bytes still to go: " << failure << "; it " << how_it_ended(pid);
  return false;
}

void wait_for_size(pid_t pid, const std::string& path, off_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  struct stat file {};
  // A missing file counts as too short. The loop also ends, without a failure, when the process
  // ends first, so returning does not prove the size was reached.
  while (still_running(pid) && (::stat(path.c_str(), &file) != 0 || file.st_size < bytes)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << path << " never reached " << bytes << " bytes";
      return;
    }
  }
}

namespace {

// The flags of descriptor `fd` of process `pid`; -1 when they cannot be read.
int descriptor_flags(pid_t pid, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  for (std::string field; info >> field;) {
    unsigned flags = 0;
    // The flags are printed in octal: `0100001` has access mode 1, which is `O_WRONLY`.
    if (field == "flags:" && info >> std::oct >> flags) return static_cast<int>(flags);
  }
  return -1;
}

}  // namespace

int open_flags(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    // The link holds the kernel's absolute path, so `path` must be spelled the same way. An
    // unreadable link gives an empty path, and an unreadable directory no entries.
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
      return descriptor_flags(pid, entry.path().filename().string());
    }
  }
  return -1;
}

bool wait_until_open(pid_t pid, const std::string& path, bool for_writing) {
  const auto opened = [&] {
    const int flags = open_flags(pid, path);
    // `O_RDONLY` is zero and has no bit to test, hence the mask and comparison.
    return flags != -1 && (!for_writing || (flags & O_ACCMODE) != O_RDONLY);
  };
  return wait_while_running(pid, "the run to open " + path, opened) == Waited::done;
}

char process_state(pid_t pid) {
  const std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The command name stands in parentheses and may itself contain `) `, so the last one counts:
  // `42 (a) b) S 1` gives `S`.
  std::size_t close = stat.rfind(") ");
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

ResultsPipe::ResultsPipe(std::string path, bool open_now) : path_(std::move(path)) {
  EXPECT_EQ(mkfifo(path_.c_str(), 0666), 0);
  if (open_now) open_reader();
}

ResultsPipe::~ResultsPipe() { close_reader(); }

void ResultsPipe::open_reader() {
  // Opening a FIFO for reading with `O_NONBLOCK` succeeds without waiting for a writer.
  fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd_, 0);
}

void ResultsPipe::close_reader() {
  if (fd_ >= 0) close(fd_);
  // Resetting to -1 makes a second close, such as the destructor's, do nothing.
  fd_ = -1;
}

// `bytes` is the total held in `received_`, not an amount to add. A writer should have the pipe
// open first, since reading a FIFO without one returns 0 and ends the loop.
bool ResultsPipe::read_until(std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  char buffer[65536];
  while (received_.size() < bytes) {
    // Never takes more than asked, leaving the rest in the pipe: for 100000 with 65536 received,
    // at most 34464 are read.
    std::size_t wanted = std::min(sizeof buffer, bytes - received_.size());
    ssize_t n = read(fd_, buffer, wanted);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;  // every writer has gone
    } else if (errno == EAGAIN) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd wait{fd_, POLLIN, 0};
      poll(&wait, 1, 100);
    } else if (errno != EINTR) {
      ADD_FAILURE() << "read from the results pipe: " << std::strerror(errno);
      return false;
    }
  }
  return true;
}

void ResultsPipe::read_to_end(pid_t pid) {
  // `npos` is a size never reached, so true means end of file. After a timeout, killing the
  // process closes its writing end and the second call drains what is left.
  if (!read_until(std::string::npos)) {
    ADD_FAILURE() << "the run did not end";
    kill(pid, SIGKILL);
    read_until(std::string::npos);
  }
}

int ResultsPipe::waiting() const {
  int bytes = 0;
  ioctl(fd_, FIONREAD, &bytes);
  return bytes;
}

}  // namespace quillon::testing
