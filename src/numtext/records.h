#pragma once
// The records of an input file: its lines, read in large blocks.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "run/connection.h"

namespace quillon {

// Reads the records of the file open on `connection`, from the descriptor's current position.
// A record is the bytes up to the next line feed, with one carriage return before it dropped
// (when the record is not empty); a final line without a line feed is a record; a record that is
// the single byte 26 is the end of the file. Records have no length limit.
// A failed read is failure 39 (with its errno); memory for a longer record that cannot be had is
// failure 98. Both name the connection.
class RecordReader {
 public:
  explicit RecordReader(const Connection& connection);

  // The next record, valid until the next call; nothing at the end of the file.
  std::optional<std::string_view> next_record();

  const Connection& connection() const noexcept { return connection_; }

 private:
  const Connection& connection_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // start of the unread bytes in buffer_
  std::size_t end_ = 0;    // end of the bytes read so far
  bool at_end_ = false;    // the descriptor has reported the end of the file
};

}  // namespace quillon
