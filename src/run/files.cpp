#include "run/files.h"

#include <cerrno>
#include <string>
#include <vector>

#include "os/os.h"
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

// The failure an open's errno maps to.
Failure failure_of_open(int error) {
  if (os::is_name_error(error)) return Failure::bad_file_name;
  switch (error) {
    case ENOENT: return Failure::file_not_found;
    case EACCES:
    case EROFS: return Failure::access_denied;
    case ENXIO: return Failure::no_such_device;
    case EMFILE: return Failure::too_many_open_files;
    default: return Failure::open_failure;
  }
}

// Opens `connection` for `use`; when that is refused because the file may not be written, once
// more for reading only.
void open_for_writing(Connection& connection, os::OpenFor use) {
  int error = 0;
  int fd = os::open_file(connection.path, use, error);
  const bool read_only = fd < 0 && (error == EACCES || error == EROFS || error == EPERM);
  if (read_only) fd = os::open_file(connection.path, os::OpenFor::results_reading_only, error);
  if (fd < 0) fatal_error(failure_of_open(error), connection.reported_file(), error);
  connection.fd = fd;
  connection.read_only = read_only;
  register_open_connection(connection);
}

bool is_same_file(const os::FileIdentity& file, const std::string& path) {
  os::FileIdentity other;
  int error = 0;
  return os::identify(path, other, error) && os::same_file(other, file);
}

// Whether `file` is one of the inputs at `input_paths` (those that are there).
bool is_an_input(const os::FileIdentity& file, const std::vector<std::string>& input_paths) {
  for (const std::string& input : input_paths) {
    if (is_same_file(file, input)) return true;
  }
  return false;
}

// How the open of the results file came to hold it.
enum class Creation {
  none,     // the file was there
  created,  // nothing was there (its name said ENOENT), and the open created it
  at_name,  // the name could not be examined, and the open created the file at the name itself
};

// Removes the file that the open of `results` created, when its path still leads to it: the file
// `file`, or, when the system will not say which file the descriptor holds, the one its path leads
// to now (nothing was there before the open), or else the file at the name itself, when the open
// created it there. Memory for following the path that cannot be had is 41.
void remove_created_file(const Connection& results, Creation creation,
                         const os::FileIdentity* file) {
  os::FileIdentity named;
  int error = 0;
  if (file == nullptr && os::identify(results.path, named, error)) file = &named;
  if (file == nullptr) {
    if (creation == Creation::at_name) os::remove_name(results.path);
    return;
  }
  if (os::remove_file(results.path, *file) == ENOMEM) fatal_error(Failure::out_of_memory);
}

// When the system cannot say what is at the name of `results`: opens the file there only if
// nothing is (not through a symbolic link either), which then is the run's own creation. False,
// and nothing is open, when the name is there after all or the open fails (the ordinary open
// that follows then says why).
bool open_new_file(Connection& results) {
  int error = 0;
  const int fd = os::open_file(results.path, os::OpenFor::new_results, error);
  if (fd < 0) return false;
  results.fd = fd;
  register_open_connection(results);
  return true;
}

}  // namespace

std::string full_path(std::string_view name, int unit_number) {
  name = trimmed(name);
  if (name.empty()) fatal_error(Failure::bad_file_name, {unit_number, "\"Unknown\""});
  int error = 0;
  std::optional<std::string> full = os::full_path_of(name, error);
  // Memory for the working directory that cannot be had is 41, like every other lack of memory.
  if (!full && error == ENOMEM) fatal_error(Failure::out_of_memory);
  if (!full) fatal_error(Failure::bad_file_name, {unit_number, name});
  std::string path = std::move(*full);
  if (path.size() > longest_path) fatal_error(Failure::bad_file_name, {unit_number, path});
  return path;
}

void open_results_file(Connection& results, std::string_view name,
                       std::span<const std::string_view> input_names) {
  results.unit_number = results_unit;
  results.path = full_path(name, results_unit);
  std::vector<std::string> input_paths;
  for (std::string_view input : input_names) input_paths.push_back(full_path(input, input_unit));
  // The name is tested against the inputs before the open for writing, which on an overlay would
  // copy an input into the upper layer before it is refused. A pipe is opened for writing only:
  // the run is then no reader of its own pipe, and it waits for one like any writer.
  os::FileIdentity before;
  int examine_error = 0;
  const bool existed = os::identify(results.path, before, examine_error);
  if (existed && is_an_input(before, input_paths))
    fatal_error(Failure::bad_file_name, results.reported_file());
  const bool pipe = existed && before.kind == os::FileKind::pipe;
  Creation creation = existed ? Creation::none : Creation::created;
  if (!existed && examine_error != ENOENT)
    creation = open_new_file(results) ? Creation::at_name : Creation::none;
  if (results.fd < 0)
    open_for_writing(results, pipe ? os::OpenFor::results_pipe : os::OpenFor::results);

  // A file that this open created and that the run then refuses is removed again.
  os::FileIdentity file;
  int identify_error = 0;
  const bool known = os::identify(results.fd, file, identify_error);
  auto refuse = [&](Failure failure, int error) {
    if (creation != Creation::none) remove_created_file(results, creation, known ? &file : nullptr);
    fatal_error(failure, results.reported_file(), error);
  };
  // Without its identity the file might be an input, and it is not cut.
  if (!known) refuse(Failure::open_failure, identify_error);
  // Tested again on the file opened: the name may have come to lead to an input meanwhile.
  if (is_an_input(file, input_paths)) refuse(Failure::bad_file_name, 0);
  // Two runs on one file: the second waits for the first to finish, and only then cuts it.
  if (file.kind == os::FileKind::regular) os::lock_whole_file(results.fd);
  if (os::write_forbidden(results.path)) refuse(Failure::write_error, 0);
  // A descriptor open for reading only, a pipe or a device cannot be cut (EINVAL); that file is
  // left as it is, and only a file that was cut is cut back to its whole records at an early end.
  // A regular file open for writing that refuses the cut, with EINVAL too, would keep the end of
  // its old contents after the new records: that is a failed open.
  const bool cannot_be_cut = results.read_only || file.kind != os::FileKind::regular;
  const int cut_error = os::cut_file(results.fd, 0);
  if (cut_error == 0) {
    results.whole_records_end.store(0);
  } else if (cut_error != EINVAL || !cannot_be_cut) {
    refuse(Failure::write_error, cut_error);
  }
}

void open_input_file(Connection& input, std::string_view name) {
  input.unit_number = input_unit;
  input.path = full_path(name, input_unit);
  // An input is only ever read.
  int error = 0;
  const int fd = os::open_file(input.path, os::OpenFor::input, error);
  if (fd < 0) fatal_error(failure_of_open(error), input.reported_file(), error);
  input.fd = fd;
  input.read_only = true;
  register_open_connection(input);
}

void require_input_file(std::string_view name) {
  os::FileIdentity file;
  int error = 0;
  // A name that the system cannot examine (an I/O error, a directory on the way that may not be
  // searched) is not missing: the open that follows says what is wrong.
  const bool found = os::identify(full_path(name, input_unit), file, error);
  if (found ? file.kind != os::FileKind::directory : error != ENOENT && error != ENOTDIR) return;
  std::string line;
  line.append(" Error: ").append(name).append(" is not existed in current folder!\n");
  cut_all_to_whole_records();
  place_after_records(os::standard_output);
  write_all(os::standard_output, line);
  close_all_connections();
  end_run(1);
}

}  // namespace quillon
