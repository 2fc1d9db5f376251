/*
 * Builds text in a fixed buffer. Every append passes through the one taking a character and a
 * count, which alone stores bytes and checks for room. What remains at the end waits for the
 * caller's send().
 */
#include "run/report_text.h"

namespace quillon {

void ReportText::send() noexcept {
  if (fd_ >= 0) (void)write_all(fd_, bytes_, size_);
  // Emptied even after a failed write, so make_room() can promise a free byte.
  size_ = 0;
}

bool ReportText::make_room() noexcept {
  if (fd_ < 0) return false;
  send();
  return true;
}

void ReportText::append(std::string_view text) noexcept {
  for (char c : text) append(c);
}

void ReportText::append(char c, std::size_t count) noexcept {
  while (count-- > 0) {
    if (size_ == capacity && !make_room()) return;
    bytes_[size_++] = c;
  }
}

void ReportText::append_decimal(long long value) noexcept {
  char digits[24];
  std::size_t n = 0;
  // Work on the negative side so that the most negative value needs no special case.
  long long rest = value < 0 ? value : -value;
  do {
    // For -47 the remainder is -7, giving '7'; digits come out last first.
    digits[n++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) append('-');
  while (n > 0) append(digits[--n]);
}

void ReportText::append_hex16(std::uintptr_t value) noexcept {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = 60; shift >= 0; shift -= 4) append(hex[(value >> shift) & 0xF]);
}

void ReportText::append_left(std::string_view text, std::size_t width) noexcept {
  // Cutting first keeps the unsigned width - text.size() from wrapping to a huge count.
  if (text.size() > width) text = text.substr(0, width);
  append(text);
  append(' ', width - text.size());
}

void ReportText::append_right(std::string_view text, std::size_t width) noexcept {
  if (text.size() > width) text = text.substr(0, width);
  append(' ', width - text.size());
  append(text);
}

}  // namespace quillon
