#include "run/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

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

std::string working_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

// The failure number an open's errno maps to.
int open_failure(int error) {
  switch (error) {
    case ENOENT: return 29;
    case EACCES:
    case EROFS: return 9;
    case ENOTDIR:
    case ENAMETOOLONG: return 43;
    case ENXIO: return 42;
    case EMFILE: return 603;
    default: return 30;
  }
}

// Read-write first; read-only once more when the file may not be written (or at once, when
// `writing` is false).
void open_connection(Connection& connection, int create_flags, bool writing = true) {
  int fd = -1;
  bool read_only = !writing;
  if (writing) {
    fd = ::open(connection.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | create_flags, 0666);
    read_only = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
  }
  if (read_only) {
    fd = ::open(connection.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | create_flags, 0666);
  }
  if (fd < 0) fatal_error(open_failure(errno), connection, errno);
  connection.fd = fd;
  connection.read_only = read_only;
  register_open_connection(connection);
}

bool is_same_file(const struct stat& file, const std::string& path) {
  struct stat other{};
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
         other.st_ino == file.st_ino;
}

}  // namespace

std::string full_path(std::string_view name, int unit) {
  name = trimmed(name);
  if (name.empty()) fatal_error(43, unit, "\"Unknown\"", 0);
  std::string path;
  if (name.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') fatal_error(43, unit, name, 0);
    path.append(home).append(name.substr(1));
  } else if (name.starts_with('/')) {
    path.assign(name);
  } else {
    path = working_directory();
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
  }
  if (path.size() > longest_path) fatal_error(43, unit, path, 0);
  return path;
}

void open_results_file(Connection& results, std::string_view name,
                       std::span<const std::string_view> input_names) {
  results.unit = results_unit;
  results.path = full_path(name, results_unit);
  open_connection(results, O_CREAT);

  struct stat file{};
  if (::fstat(results.fd, &file) == 0) {
    for (std::string_view input : input_names) {
      if (is_same_file(file, full_path(input, input_unit))) fatal_error(43, results);
    }
  }
  if (::access(results.path.c_str(), W_OK) != 0 && errno == EACCES) fatal_error(38, results);
  // A descriptor open for reading only cannot be cut (EINVAL); that file is left as it is.
  if (::ftruncate(results.fd, 0) != 0 && errno != EINVAL) fatal_error(38, results, errno);
}

void open_input_file(Connection& unit, std::string_view name) {
  unit.unit = input_unit;
  unit.path = full_path(name, input_unit);
  // A pipe opened for writing too would never report its end once the writer is gone, and the
  // read would wait for ever: a pipe is opened for reading only.
  struct stat file{};
  bool pipe = ::stat(unit.path.c_str(), &file) == 0 && S_ISFIFO(file.st_mode);
  open_connection(unit, 0, !pipe);
}

void require_input_file(std::string_view name, std::string_view message) {
  struct stat file{};
  std::string path = full_path(name, input_unit);
  if (::stat(path.c_str(), &file) == 0 && !S_ISDIR(file.st_mode)) return;
  std::string line;
  line.append(" ").append(message).append("\n");
  write_all(STDOUT_FILENO, line);
  close_all_connections();
  end_run(1);
}

}  // namespace quillon
