#pragma once
// A fixed buffer for building report text without allocating, so that a signal handler can use it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

class ReportText {
 public:
  void append(std::string_view text) noexcept;
  void append(char c, std::size_t count = 1) noexcept;
  void append_decimal(long long value) noexcept;
  void append_hex16(std::uintptr_t value) noexcept;
  // `text` cut to `width` or blank-filled on the right to it.
  void append_left(std::string_view text, std::size_t width) noexcept;
  void append_right(std::string_view text, std::size_t width) noexcept;

  std::string_view view() const noexcept { return {bytes_, size_}; }
  void clear() noexcept { size_ = 0; }

 private:
  static constexpr std::size_t capacity = 32768;
  char bytes_[capacity] = {};  // initialised, so that a static buffer is ready at load time
  std::size_t size_ = 0;
};

// Writes all of `text` to `fd`, continuing short writes. Gives the errno of a failed write, or 0.
// Reports and messages whose writing fails are lost: their callers ignore the result.
int write_all(int fd, std::string_view text) noexcept;

}  // namespace quillon
