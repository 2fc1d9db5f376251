#include "run/connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "os/os.h"
#include "run/fatal.h"

namespace quillon {
namespace {

// The open connections, reachable from a signal handler.
constexpr int max_connections = 2;
std::atomic<Connection*> open_connections[max_connections];
std::atomic<bool> closing_started{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<Connection*>::is_always_lock_free);

}  // namespace

void register_open_connection(Connection& connection) {
  for (auto& slot : open_connections) {
    Connection* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &connection)) return;
  }
  // One more open connection than the table holds, which no ending could cut back or close: a
  // fault of the program, checked in every build.
  std::abort();
}

void forget_connection(Connection& connection) {
  for (auto& slot : open_connections) {
    Connection* expected = &connection;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

void close_connection(Connection& connection) {
  forget_connection(connection);
  int fd = connection.fd;
  connection.fd = -1;
  const int error = fd >= 0 ? os::close_file(fd) : 0;
  if (error != 0) fatal_error(Failure::close_error, connection.reported_file(), error);
}

namespace {

// Cuts away what of the record being written is in the file, when a record is being written (it
// has begun and is not yet counted whole): part of it may be in, or all of it, its write done but
// not yet counted; either way the file goes back to where the record began. The lengths are the
// connection's own count of what the writes took, never asked of the system: the file is written
// through this descriptor alone, from offset 0. False when the system refuses the cut.
bool cut_record_being_written(const Connection& connection) noexcept {
  const os::FileOffset end = connection.whole_records_end.load(std::memory_order_acquire);
  if (connection.record_end.load(std::memory_order_acquire) <= end) return true;
  if (os::cut_file(connection.fd, end) != 0) return false;
  connection.record_end.store(end, std::memory_order_release);
  return true;
}

}  // namespace

void cut_to_whole_records(const Connection& connection) noexcept {
  if (connection.whole_records_end.load(std::memory_order_acquire) < 0 || connection.fd < 0) return;
  // A cut that the system refuses cannot be mended, and is not tried again: the file keeps what the
  // writes put in it.
  (void)cut_record_being_written(connection);
  // Marked only now: an ending that interrupts the cut does it again, to the same length.
  connection.whole_records_end.store(-1, std::memory_order_release);
}

void cut_all_to_whole_records() noexcept {
  for (auto& slot : open_connections) {
    const Connection* connection = slot.load();
    if (connection != nullptr) cut_back_for_ending(*connection);
  }
}

void place_after_records(int stream) noexcept {
  os::FileIdentity target;
  int error = 0;
  if (!os::identify(stream, target, error) || target.kind != os::FileKind::regular) return;
  for (auto& slot : open_connections) {
    const Connection* connection = slot.load();
    os::FileIdentity file;
    if (connection == nullptr || connection->fd < 0 || !os::identify(connection->fd, file, error))
      continue;
    if (os::same_file(file, target)) {
      os::seek_to_end(stream);
      return;
    }
  }
}

bool can_be_cut(const Connection& connection) noexcept {
  return connection.whole_records_end.load(std::memory_order_acquire) >= 0;
}

void start_provisional_records(const Connection& connection) noexcept {
  const os::FileOffset length = connection.whole_records_end.load(std::memory_order_acquire);
  if (length >= 0) connection.provisional_start.store(length, std::memory_order_release);
}

int confirm_provisional_records(const Connection& connection) noexcept {
  connection.provisional_start.store(-1, std::memory_order_release);
  const int error = connection.deferred_write_error;
  connection.deferred_write_error = 0;
  connection.dropping_writes = false;
  return error;
}

bool defer_write_failure(const Connection& connection, int error) noexcept {
  if (connection.provisional_start.load(std::memory_order_acquire) < 0) return false;
  connection.deferred_write_error = error;
  connection.dropping_writes = true;
  // The whole records that fitted stay until the read is complete; a later ending may still
  // take them back with the rest of the provisional records (and the part of the failed one, if
  // the system refuses this cut).
  (void)cut_record_being_written(connection);
  return true;
}

void cut_back_for_ending(const Connection& connection) noexcept {
  const os::FileOffset start = connection.provisional_start.load(std::memory_order_acquire);
  if (start < 0) {
    cut_to_whole_records(connection);
    return;
  }
  // Every record past `start` goes, whole or not: the records counted, and the one being written.
  // A cut that the system refuses cannot be mended, as above.
  const os::FileOffset written =
      std::max(connection.whole_records_end.load(std::memory_order_acquire),
               connection.record_end.load(std::memory_order_acquire));
  if (connection.fd >= 0 && written > start) (void)os::cut_file(connection.fd, start);
  // Marked only now, as by cut_to_whole_records: from here on the connection is not cut.
  connection.whole_records_end.store(-1, std::memory_order_release);
  connection.provisional_start.store(-1, std::memory_order_release);
}

void close_all_connections() {
  if (closing_started.exchange(true)) return;
  for (auto& slot : open_connections) {
    Connection* connection = slot.exchange(nullptr);
    if (connection == nullptr || connection->fd < 0) continue;
    // A run that ends in the middle of a record (a signal, a failed write) leaves whole records,
    // and one that ends while its records are provisional leaves none of them.
    cut_back_for_ending(*connection);
    int fd = connection->fd;
    connection->fd = -1;
    if (os::close_file(fd) != 0) fatal_error(Failure::close_error, connection->reported_file());
  }
}

}  // namespace quillon
