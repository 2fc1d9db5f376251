#pragma once
// The write of one request on a POSIX system, inline: a triangle record's write is the one system
// service the program asks for per record, and a call of the program's own around it would cost
// as much as the record's own counting.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quillon::os {

inline long long write_once(int fd, const char* bytes, std::size_t size, int& error) noexcept {
  const ssize_t written = ::write(fd, bytes, size);
  if (written < 0) error = errno;
  return written;
}

}  // namespace quillon::os
