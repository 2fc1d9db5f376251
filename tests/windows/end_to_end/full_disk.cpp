// A disk that fills up, for a run under wine: loaded into wine's process (LD_PRELOAD), it lets the
// writes to the file whose path ends with QUILLON_FULL_FILE take QUILLON_FULL_AFTER bytes in all
// (the last write short), and fails every write past them with ENOSPC, as a full disk does.
// Wine's own file services call write and pwrite of the C library, and so come through here.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);
using PositionedWrite = ssize_t (*)(int, const void*, size_t, off_t);

bool is_the_file(int fd) {
  const char* wanted = std::getenv("QUILLON_FULL_FILE");
  if (wanted == nullptr) return false;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).ends_with(wanted);
}

// How much of `size` the disk still takes; -1 with ENOSPC when nothing.
ssize_t room_for(std::size_t size) {
  static long long left = std::atoll(std::getenv("QUILLON_FULL_AFTER"));
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const long long taken = static_cast<long long>(size) < left ? static_cast<long long>(size) : left;
  left -= taken;
  return static_cast<ssize_t>(taken);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (!is_the_file(fd)) return real(fd, bytes, size);
  const ssize_t room = room_for(size);
  return room < 0 ? room : real(fd, bytes, static_cast<std::size_t>(room));
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  static const auto real = reinterpret_cast<PositionedWrite>(dlsym(RTLD_NEXT, "pwrite"));
  if (!is_the_file(fd)) return real(fd, bytes, size, offset);
  const ssize_t room = room_for(size);
  return room < 0 ? room : real(fd, bytes, static_cast<std::size_t>(room), offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) {
  return pwrite(fd, bytes, size, offset);
}
