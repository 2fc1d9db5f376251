#pragma once
// The records of an input file: its lines, read in large blocks.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "run/connection.h"

namespace quillon {

// Reads the records of the file open on `connection`, from the descriptor's current position.
// The record rule, whose one home is here (next_record, and line_end_at for the records read in
// place): a record is the bytes up to the next line feed, with one carriage return before it
// dropped (when the record is not empty); a final line without a line feed is a record; a
// record that is the single byte 26 is the end of the file. Records have no length limit.
// A failed read is failure 39 (with its errno); memory for a longer record that cannot be had is
// failure 98. Both name the connection.
class RecordReader {
 public:
  explicit RecordReader(const Connection& connection);

  // The next record, valid until the next call; nothing at the end of the file.
  std::optional<std::string_view> next_record();

  // The records already in the buffer, for a caller that goes over them in place instead of
  // asking for each one: the bytes read but not yet given, from the start of the next record,
  // that is whole records, each ended by its line feed, and then the start of a record not yet
  // read to its end. Valid until the next call of next_record; empty once the end of the file
  // has been given.
  //
  // Going over them, a caller finds where each record ends by line_end_at, and takes nothing but
  // its own values and blanks: any other byte, a byte 26 among them (a record that is the single
  // byte 26 is the end of the file), and the record not yet read to its end, it leaves to
  // next_record, by pass_to the start of the record it is in.
  std::string_view buffered() const noexcept {
    if (ended_) return {};
    return {buffer_.get() + begin_, end_ - begin_};
  }
  // Where a record of buffered() ends, at p: a line feed (1 byte), or the carriage return that a
  // record loses and its line feed (2 bytes); 0 when no record ends at p. Looks at p[1] only
  // after a carriage return. (A record ended by a carriage return and a line feed can be the
  // empty record: "\r\n" is one, as next_record gives it.)
  [[gnu::always_inline]] static std::ptrdiff_t line_end_at(const char* p) noexcept {
    if (*p == '\n') return 1;
    return *p == '\r' && p[1] == '\n' ? 2 : 0;
  }
  // Takes the bytes of buffered() before `record` as given: the next record is the one that
  // starts there. `record` is buffered().data() or a byte just past one of its line feeds.
  void pass_to(const char* record) noexcept {
    begin_ = static_cast<std::size_t>(record - buffer_.get());
    scanned_ = begin_;
  }

  const Connection& connection() const noexcept { return connection_; }

  // The buffer's first size, and so the size of the first read; the buffer doubles whenever a
  // record does not fit in it.
  static constexpr std::size_t block_size = std::size_t{1} << 16;

 private:
  void make_room();
  bool read_block();  // false when the descriptor reports the end of the file

  struct FreeBuffer {
    void operator()(char* buffer) const noexcept { std::free(buffer); }
  };

  const Connection& connection_;
  std::unique_ptr<char, FreeBuffer> buffer_;  // from realloc
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // start of the unread bytes
  std::size_t scanned_ = 0;  // unread bytes before this hold no line feed
  std::size_t end_ = 0;      // end of the bytes read so far
  bool at_end_ = false;      // the descriptor has reported the end of the file
  bool ended_ = false;       // the end of the file has been given (possibly by a byte 26 record)
};

}  // namespace quillon
