// The operating-system layer on a POSIX system: what every POSIX system shares. What is this
// system's own comes from its folder (posix/system.h).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "os/os.h"
#include "os/posix/system.h"

namespace quillon::os {
namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISFIFO(mode)) return FileKind::pipe;
  return FileKind::other;
}

FileIdentity identity_of(const struct stat& file) {
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino),
          kind_of(file.st_mode)};
}

// The working directory, or "." when it has none that can be named (removed, unreadable); none,
// with `error` ENOMEM, when the C library's buffer for it cannot be had. (getcwd allocating its
// buffer is the C library's extension to POSIX, which glibc, the BSDs and macOS all make.)
std::optional<std::string> working_directory(int& error) {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd && errno == ENOMEM) {
    error = ENOMEM;
    return std::nullopt;
  }
  return cwd ? std::string(cwd.get()) : std::string(".");
}

}  // namespace

int open_file(const std::string& path, OpenFor use, int& error) noexcept {
  int flags = O_RDONLY;
  if (use == OpenFor::results) flags = O_RDWR | O_CREAT;
  if (use == OpenFor::results_pipe) flags = O_WRONLY | O_CREAT;
  if (use == OpenFor::new_results) flags = O_RDWR | O_CREAT | O_EXCL;
  // The open for reading only does not wait: a pipe opened for reading would otherwise wait for
  // a writer, and this descriptor is never read (its first write is refused).
  if (use == OpenFor::results_reading_only) flags = O_RDONLY | O_NONBLOCK | O_CREAT;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) error = errno;
  return fd;
}

int close_file(int fd) noexcept {
  // On Linux the descriptor is released even when close reports EINTR (POSIX leaves it open).
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

long long read_some(int fd, char* buffer, std::size_t size, int& error) noexcept {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

int write_all(int fd, const char* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

FileOffset file_offset(int fd) noexcept { return ::lseek(fd, 0, SEEK_CUR); }

void seek_to_end(int fd) noexcept { (void)::lseek(fd, 0, SEEK_END); }

int cut_file(int fd, FileOffset length) noexcept {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool identify(int fd, FileIdentity& identity, int& error) noexcept {
  struct stat file {};
  while (::fstat(fd, &file) != 0) {
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  identity = identity_of(file);
  return true;
}

bool identify(const std::string& path, FileIdentity& identity, int& error) noexcept {
  struct stat file {};
  while (::stat(path.c_str(), &file) != 0) {
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
  identity = identity_of(file);
  return true;
}

bool is_name_error(int error) noexcept { return error == ENOTDIR || error == ENAMETOOLONG; }

void lock_whole_file(int fd) noexcept {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
}

bool write_forbidden(const std::string& path) noexcept {
  return ::access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

// Through a symbolic link, perhaps: the link's target is what the open created.
int remove_file(const std::string& path, const FileIdentity& identity) noexcept {
  std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
  if (!target && errno == ENOMEM) return ENOMEM;
  FileIdentity now;
  int error = 0;
  if (target && identify(target.get(), now, error) && same_file(now, identity)) {
    (void)::unlink(target.get());
  }
  return 0;
}

void remove_name(const std::string& path) noexcept { (void)::unlink(path.c_str()); }

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  void* memory = nullptr;
  return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void release_aligned(void* memory) noexcept { std::free(memory); }

void open_closed_standard_streams() noexcept {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every descriptor below `fd` is open by now, so the open takes `fd` itself. Without
    // /dev/null (a bare chroot) the system's place holder takes it.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
      (void)open_place_holder();
  }
}

std::optional<std::string> full_path_of(std::string_view name, int& error) {
  std::string path;
  if (name.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    path.append(home).append(name.substr(1));
  } else if (name.starts_with('/')) {
    path.assign(name);
  } else {
    std::optional<std::string> directory = working_directory(error);
    if (!directory) return std::nullopt;
    path = std::move(*directory);
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
  }
  return path;
}

void exit_process(int status) noexcept { _exit(status); }

}  // namespace quillon::os
