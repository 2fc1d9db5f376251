#pragma once
// A connection: a unit number, the text that names its file in reports, and the descriptor.
// The openers fill it in; readers, writers and the fatal report all use the same object.
// A connection also keeps the whole-record rule for its file: the record writer tells it where
// each record begins and ends, and every ending asks it to cut the file back to whole records.

#include <atomic>
#include <cstddef>
#include <string>

#include "os/os.h"
#include "run/reported_file.h"

namespace quillon {

inline constexpr int input_unit = 10;
inline constexpr int results_unit = 11;

struct Connection {
  int unit_number = 0;  // input_unit or results_unit
  std::string path;     // full path, as the name rule formed it
  int fd = -1;
  bool read_only = false;  // opened for reading only: a write to it is refused
  // A write failed while the records were provisional: writes are dropped from then on (see
  // defer_write_failure).
  mutable bool dropping_writes = false;
  // For a results file that can be cut: the length of its whole records, which is where the record
  // being written began, and the length the file has once that record is in (equal to the first
  // when no record is being written). -1 for every other connection (an input, a pipe, a device, a
  // file opened for reading only, or a file not yet accepted by its open), and once the file has
  // been cut back at an ending. Kept up by the record writer through begin_record and
  // record_is_whole, read by an ending that may come in the middle of a record, a signal included.
  // They are the run's own count of what its writes took, and every cut back goes by them: only
  // this descriptor writes the file, from offset 0, so nothing need be asked of the system (which
  // may refuse to say).
  mutable std::atomic<os::FileOffset> whole_records_end{-1};
  mutable std::atomic<os::FileOffset> record_end{-1};
  // While the records being written are provisional (the Hessian triangle, written while the
  // matrix is read): the length an early end takes the file back to. -1 when every whole record
  // stands.
  mutable std::atomic<os::FileOffset> provisional_start{-1};
  // The errno of a write that failed while the records were provisional, deferred and not yet
  // reported; 0 when none has failed.
  mutable int deferred_write_error = 0;

  // The file as a report names it: the unit number and the full path (valid while `path` is
  // unchanged).
  ReportedFile reported_file() const noexcept { return {unit_number, path}; }

  // A record of `size` bytes is about to be written: gives where the file ends once it is in
  // (-1 for a file that is not cut), for record_is_whole. (Inline: it runs once per record.)
  os::FileOffset begin_record(std::size_t size) const noexcept {
    const os::FileOffset start = whole_records_end.load(std::memory_order_relaxed);
    if (start < 0) return -1;
    const os::FileOffset end = start + static_cast<os::FileOffset>(size);
    record_end.store(end, std::memory_order_release);
    return end;
  }
  // The record that begin_record gave `end` for is all in the file.
  void record_is_whole(os::FileOffset end) const noexcept {
    if (end >= 0) whole_records_end.store(end, std::memory_order_release);
  }
};
static_assert(std::atomic<os::FileOffset>::is_always_lock_free);

// Every connection that is open is registered here, so that the closing procedure and a signal
// handler can reach it. The table is fixed: there are never more than the two units open (the
// results file and one input), and registering a third aborts, in every build.
void register_open_connection(Connection& connection);
void forget_connection(Connection& connection);

// Closes one connection at the end of its use. A failing close is fatal (28, with its errno).
void close_connection(Connection& connection);

// Closes every connection still open, each cut back to its whole records first. Runs at most once
// in a process; entered again it returns at once. A failing close is reported as failure 28 and
// ends the run with status 28.
void close_all_connections();

// When a record is being written (part of it, or all of it, may be in the file past the whole
// records), cuts the file back to the whole records. Done once: from then on the connection is no
// longer cut (what an ending writes after the records, its report on a standard stream that is
// this file, stays). Does nothing for a connection that cannot be cut; a cut interrupted by a
// signal is made again, and one that the system refuses leaves the file as it is.
// Async-signal-safe.
void cut_to_whole_records(const Connection& connection) noexcept;

// Whether an early end can cut the file back: a regular file opened for writing and cut at its
// open. Not a pipe, a terminal, a device, nor a file opened for reading only.
bool can_be_cut(const Connection& connection) noexcept;

// From here on the records written are provisional: an early end (a fatal failure, an
// interruption) takes the file back to the length it has now, as if none of them had been
// written; and a write that fails does not end the run: what part of its record reached the file
// is cut back, its error is deferred, and nothing more is written. For a connection that can be
// cut.
void start_provisional_records(const Connection& connection) noexcept;
// The provisional records stand: an early end cuts back to whole records only. Gives the error of
// a write deferred meanwhile, 0 when none failed; a later write is made, and its failure reported,
// as usual.
int confirm_provisional_records(const Connection& connection) noexcept;
// The writer's, for a write that failed: while the records are provisional, defers its error
// (confirm_provisional_records gives it), cuts back what part of its record reached the file (when
// the system refuses, the ending's cut tries again), and gives true (later writes are dropped);
// otherwise false, and the failure is to be reported.
bool defer_write_failure(const Connection& connection, int error) noexcept;

// What an ending leaves, once: the file back at the start of its provisional records when it has
// any, otherwise cut to its whole records (cut_to_whole_records). A cut that the system refuses
// cannot be mended: the file keeps the records the writes put in it. Async-signal-safe.
void cut_back_for_ending(const Connection& connection) noexcept;

// The first step of every ending, before its message or report: cut_back_for_ending for every
// open connection. Async-signal-safe.
void cut_all_to_whole_records() noexcept;

// When the standard stream `stream` is a regular file that the run has open (the results file
// given as standard output or error), moves the stream's offset to the file's end, so that what
// is written to it goes after the last record and never over one. Async-signal-safe.
void place_after_records(int stream) noexcept;

}  // namespace quillon
