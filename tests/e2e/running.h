#pragma once
// Watching a run while it goes on: whether it still runs, what it has open, how far its results
// file has grown, and a results file that is a pipe the test reads at its own pace.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::testing {

// A guard against a run that never ends, so that a fault shows as a failure and not as a test
// that hangs; it is not a measure of speed.
inline constexpr auto patience = std::chrono::seconds(60);

// Whether the child `pid` has not yet ended (it is not reaped by asking).
bool still_running(pid_t pid);

// How the child `pid` ended, for a message: "exited with status 1", "was killed by signal 11
// (Segmentation fault)", or "is still running" (it is not reaped by asking).
std::string how_it_ended(pid_t pid);

// Waits until the child `pid` has ended (it is not reaped); after `patience` the test fails,
// saying `what` it waited for, and false is returned.
bool wait_until_ended(pid_t pid, const std::string& what);

// Opens the FIFO at `path` for writing once the run `pid` has opened it for reading. When the run
// ends first, or has not opened it within `patience`, the test fails, saying what it waited for
// and how the run ended, and -1 is returned.
int open_fifo_for_writing(pid_t pid, const std::string& path);

// Writes `bytes` into the FIFO `fd` that the run `pid` reads, waiting while the pipe is full. When
// the run ends (or stops reading for `patience`) before it has taken them all, the test fails,
// saying so and how the run ended, and false is returned.
bool feed_fifo(pid_t pid, int fd, std::string_view bytes);

// Spins until the file at `path` holds at least `bytes` bytes, or the run has ended.
void wait_for_size(pid_t pid, const std::string& path, off_t bytes);

// Waits until the run has `path` open (for writing, when `for_writing`): its handlers are in place
// by then. (Until the program starts, the forked child still holds the test's own descriptors.)
// False when the run ended first; after `patience` the test fails too.
bool wait_until_open(pid_t pid, const std::string& path, bool for_writing = true);

// The flags of the run's descriptor for `path` (from /proc/PID/fdinfo); -1 when it has none.
int open_flags(pid_t pid, const std::string& path);

// The state letter of /proc/PID/stat: 'S' while the process waits in the kernel.
char process_state(pid_t pid);

// A results file that is a pipe the test reads at its own pace: the run cannot get further than a
// pipe's capacity ahead of the reader, so a signal sent before the reader has taken nearly all
// of the output always finds the run still going.
class ResultsPipe {
 public:
  // Makes the pipe, and opens its reading end at once unless `open_now` is false.
  explicit ResultsPipe(std::string path, bool open_now = true);
  ~ResultsPipe();
  ResultsPipe(const ResultsPipe&) = delete;
  ResultsPipe& operator=(const ResultsPipe&) = delete;

  void open_reader();
  // The reader leaves: a later write to the pipe finds no reader.
  void close_reader();
  bool is_open() const { return fd_ >= 0; }

  const std::string& path() const { return path_; }
  const std::string& received() const { return received_; }

  // Reads until `bytes` have arrived in all or the writer has gone. Call once the run has the
  // pipe open. False when the run neither wrote nor ended in time.
  bool read_until(std::size_t bytes);

  // Reads until the run has closed the pipe; a run that does not end is killed and fails the test.
  void read_to_end(pid_t pid);

  // Bytes written into the pipe and not yet read.
  int waiting() const;

 private:
  std::string path_;
  int fd_ = -1;
  std::string received_;
};

}  // namespace quillon::testing
