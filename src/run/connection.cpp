#include "run/connection.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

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
  // On Linux the descriptor is released even when close reports EINTR.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fatal_error(28, connection, errno);
}

void close_all_connections() {
  if (closing_started.exchange(true)) return;
  for (auto& slot : open_connections) {
    Connection* connection = slot.exchange(nullptr);
    if (connection == nullptr || connection->fd < 0) continue;
    int fd = connection->fd;
    connection->fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fatal_error(28, *connection, 0);
  }
}

}  // namespace quillon
