#include "numtext/records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "os/os.h"
#include "run/fatal.h"

namespace quillon {

RecordReader::RecordReader(const Connection& connection) : connection_(connection) {}

std::optional<std::string_view> RecordReader::next_record() {
  if (ended_) return std::nullopt;
  const char* record;
  std::size_t length;
  for (;;) {
    const void* lf =
        scanned_ < end_ ? std::memchr(buffer_.get() + scanned_, '\n', end_ - scanned_) : nullptr;
    if (lf != nullptr) {
      record = buffer_.get() + begin_;
      length = static_cast<std::size_t>(static_cast<const char*>(lf) - record);
      begin_ += length + 1;
      break;
    }
    scanned_ = end_;
    if (at_end_) {
      if (begin_ == end_) {
        ended_ = true;
        return std::nullopt;
      }
      record = buffer_.get() + begin_;
      length = end_ - begin_;
      begin_ = end_;
      break;
    }
    if (end_ == capacity_) make_room();
    if (!read_block()) at_end_ = true;
  }
  scanned_ = begin_;
  if (length > 0 && record[length - 1] == '\r') --length;
  if (length == 1 && record[0] == '\x1a') {
    ended_ = true;
    return std::nullopt;
  }
  return std::string_view(record, length);
}

// Moves the unread part of the buffer to its front; when that part fills the whole buffer (the
// record sought is longer than the buffer), the buffer is doubled instead, its bytes kept. The
// buffer comes from realloc, which answers a request it cannot meet with a null pointer and leaves
// the old buffer as it was: that is failure 98, never an exception.
void RecordReader::make_room() {
  const std::size_t unread = end_ - begin_;
  if (capacity_ == 0 || unread == capacity_) {
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2)
      fatal_error(Failure::no_buffer_memory, connection_.reported_file());
    const std::size_t wanted = capacity_ == 0 ? block_size : 2 * capacity_;
    // The unread part is the whole buffer (or there is none): it is already at the front.
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), wanted));
    if (grown == nullptr) fatal_error(Failure::no_buffer_memory, connection_.reported_file());
    (void)buffer_.release();  // realloc has taken it over
    buffer_.reset(grown);
    capacity_ = wanted;
  } else if (unread > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, unread);
  }
  scanned_ -= begin_;
  begin_ = 0;
  end_ = unread;
}

bool RecordReader::read_block() {
  int error = 0;
  const long long got =
      os::read_some(connection_.fd, buffer_.get() + end_, capacity_ - end_, error);
  if (got < 0) fatal_error(Failure::read_error, connection_.reported_file(), error);
  end_ += static_cast<std::size_t>(got);
  return got > 0;
}

}  // namespace quillon
