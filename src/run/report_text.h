#pragma once
// A fixed buffer for building report text without allocating, so that a signal handler can use it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/os.h"

namespace quillon {

class ReportText {
 public:
  // Starts a text for `fd`. Whenever the buffer fills, what it holds goes to `fd` and the buffer
  // starts again, so that a text of any length is written whole; a text that fits the buffer is
  // one write, made by send(). Without a descriptor (-1) what does not fit is left out.
  void start(int fd = -1) noexcept {
    fd_ = fd;
    size_ = 0;
  }
  // Writes what the buffer holds to the descriptor and empties it; a failed write is lost.
  void send() noexcept;

  void append(std::string_view text) noexcept;
  void append(char c, std::size_t count = 1) noexcept;
  void append_decimal(long long value) noexcept;
  void append_hex16(std::uintptr_t value) noexcept;
  // `text` cut to `width` or blank-filled on the right to it.
  void append_left(std::string_view text, std::size_t width) noexcept;
  void append_right(std::string_view text, std::size_t width) noexcept;

  // What the buffer holds: the whole text while it fits.
  std::string_view view() const noexcept { return {bytes_, size_}; }

 private:
  // Makes room for one more byte where there is a descriptor; false when there is none.
  bool make_room() noexcept;

  static constexpr std::size_t capacity = 32768;
  char bytes_[capacity] = {};  // initialised, so that a static buffer is ready at load time
  std::size_t size_ = 0;
  int fd_ = -1;
};

using os::write_all;

// os::write_all for a text. Reports and messages whose writing fails are lost: their callers ignore
// the result.
inline int write_all(int fd, std::string_view text) noexcept {
  return write_all(fd, text.data(), text.size());
}

}  // namespace quillon
