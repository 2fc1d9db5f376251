#include "run/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "run/end_run.h"
#include "run/fatal.h"
#include "run/report_text.h"

namespace quillon {
namespace {

constexpr std::size_t longest_path = 4096;

std::string_view trimmed(std::string_view name) {
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = name.find_last_not_of(std::string_view(" \0", 2));
  return name.substr(first, last - first + 1);
}

// The working directory, or "." when it has none that can be named (removed, unreadable). The C
// library's buffer for it that cannot be had is failure 41, like every other lack of memory.
std::string working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd && errno == ENOMEM) fatal_error(Failure::out_of_memory);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

// The failure an open's errno maps to.
Failure failure_of_open(int error) {
  switch (error) {
    case ENOENT: return Failure::file_not_found;
    case EACCES:
    case EROFS: return Failure::access_denied;
    case ENOTDIR:
    case ENAMETOOLONG: return Failure::bad_file_name;
    case ENXIO: return Failure::no_such_device;
    case EMFILE: return Failure::too_many_open_files;
    default: return Failure::open_failure;
  }
}

// Opens `connection` with `access` (O_RDWR or O_WRONLY, and `create_flags`); when that is refused
// because the file may not be written, once more for reading only. The second open does not
// wait: a pipe opened for reading would otherwise wait for a writer, and this descriptor is never
// read (its first write is refused).
void open_for_writing(Connection& connection, int access, int create_flags) {
  int fd = ::open(connection.path.c_str(), access | O_CLOEXEC | O_NOCTTY | create_flags, 0666);
  const bool read_only = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
  if (read_only) {
    fd = ::open(connection.path.c_str(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | create_flags, 0666);
  }
  if (fd < 0) fatal_error(failure_of_open(errno), connection.reported_file(), errno);
  connection.fd = fd;
  connection.read_only = read_only;
  register_open_connection(connection);
}

bool is_same_file(const struct stat& file, const struct stat& other) {
  return other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

bool is_same_file(const struct stat& file, const std::string& path) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && is_same_file(file, other);
}

// Removes the file `file` that this run's open created at `path` (through a symbolic link,
// perhaps), when the path still leads to it. Memory the C library cannot get for following the
// path is failure 41, and the file then stays.
void remove_created_file(const std::string& path, const struct stat& file) {
  std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
  if (!target && errno == ENOMEM) fatal_error(Failure::out_of_memory);
  if (target && is_same_file(file, target.get())) (void)::unlink(target.get());
}

// Waits while another run holds the file, and holds it until the process ends. A file system
// that cannot lock lets the run go on without the lock.
void lock_whole_file(const Connection& connection) {
  while (::flock(connection.fd, LOCK_EX) != 0 && errno == EINTR) {}
}

}  // namespace

std::string full_path(std::string_view name, int unit) {
  name = trimmed(name);
  if (name.empty()) fatal_error(Failure::bad_file_name, {unit, "\"Unknown\""});
  std::string path;
  if (name.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') fatal_error(Failure::bad_file_name, {unit, name});
    path.append(home).append(name.substr(1));
  } else if (name.starts_with('/')) {
    path.assign(name);
  } else {
    path = working_directory();
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
  }
  if (path.size() > longest_path) fatal_error(Failure::bad_file_name, {unit, path});
  return path;
}

void open_results_file(Connection& results, std::string_view name,
                       std::span<const std::string_view> input_names) {
  results.unit = results_unit;
  results.path = full_path(name, results_unit);
  // A pipe is opened for writing only: the run is then no reader of its own pipe, and it waits for
  // one like any writer.
  struct stat before {};
  const bool existed = ::stat(results.path.c_str(), &before) == 0;
  open_for_writing(results, existed && S_ISFIFO(before.st_mode) ? O_WRONLY : O_RDWR, O_CREAT);

  // A file that this open created and that the run then refuses is removed again.
  struct stat file {};
  const bool known = ::fstat(results.fd, &file) == 0;
  const int fstat_error = errno;
  auto refuse = [&](Failure failure, int error) {
    if (!existed && known) remove_created_file(results.path, file);
    fatal_error(failure, results.reported_file(), error);
  };
  // Without its identity the file might be an input, and it is not cut.
  if (!known) refuse(Failure::open_failure, fstat_error);
  for (std::string_view input : input_names) {
    if (is_same_file(file, full_path(input, input_unit))) refuse(Failure::bad_file_name, 0);
  }
  // Two runs on one file: the second waits for the first to finish, and only then cuts it.
  if (S_ISREG(file.st_mode)) lock_whole_file(results);
  if (::access(results.path.c_str(), W_OK) != 0 && errno == EACCES) refuse(Failure::write_error, 0);
  // A descriptor open for reading only, a pipe or a device cannot be cut (EINVAL); that file is
  // left as it is, and only a file that was cut is cut back to its whole records at an early end.
  // A regular file open for writing that refuses the cut, with EINVAL too, would keep the end of
  // its old contents after the new records: that is a failed open.
  const bool cannot_be_cut = results.read_only || !S_ISREG(file.st_mode);
  if (::ftruncate(results.fd, 0) == 0) {
    results.whole_records_end.store(0);
  } else if (errno != EINVAL || !cannot_be_cut) {
    refuse(Failure::write_error, errno);
  }
}

void open_input_file(Connection& unit, std::string_view name) {
  unit.unit = input_unit;
  unit.path = full_path(name, input_unit);
  // An input is only ever read.
  const int fd = ::open(unit.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fatal_error(failure_of_open(errno), unit.reported_file(), errno);
  unit.fd = fd;
  unit.read_only = true;
  register_open_connection(unit);
}

void open_closed_standard_streams() noexcept {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every descriptor below `fd` is open by now, so the open takes `fd` itself. Without
    // /dev/null (a bare chroot) the root directory holds the place: nothing can be read from it
    // or written to it.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0)
      (void)::open("/", O_PATH);
  }
}

void require_input_file(std::string_view name) {
  struct stat file {};
  std::string path = full_path(name, input_unit);
  if (::stat(path.c_str(), &file) == 0 && !S_ISDIR(file.st_mode)) return;
  std::string line;
  line.append(" Error: ").append(name).append(" is not existed in current folder!\n");
  cut_all_to_whole_records();
  place_after_records(STDOUT_FILENO);
  write_all(STDOUT_FILENO, line);
  close_all_connections();
  end_run(1);
}

}  // namespace quillon
