#pragma once
// How names become paths, and how the two units are opened.

#include <span>
#include <string>
#include <string_view>

#include "run/connection.h"

namespace quillon {

// The name rule: trims the name, expands a leading "~/" from HOME and joins a relative name to the
// working directory (os::full_path_of: the system's own forms). A name that cannot form a path
// (blank, "~/" without HOME, a path of 4097 characters or more) is failure 43 naming unit number
// `unit_number`.
std::string full_path(std::string_view name, int unit_number);

// Opens the results file on `results` (created when absent, 0666 less the umask; cut to length 0
// in place when present; a pipe is opened for writing only). The results file may not be one of
// `input_names`: that is failure 43, and nothing is cut. A regular file is locked for the rest of
// the process, after waiting while another run holds it. A refused file that the open itself
// created is removed again.
void open_results_file(Connection& results, std::string_view name,
                       std::span<const std::string_view> input_names);

// Opens an input file on `input` (the input unit), for reading only.
void open_input_file(Connection& input, std::string_view name);

// Returns when `name` names anything but a directory, or a file that cannot be examined where the
// system does not take that for missing (os::means_missing; its open then says why). Otherwise
// writes " Error: <name> is not existed in current folder!\n" to standard output and ends the run
// with status 1; the results file keeps what it holds.
void require_input_file(std::string_view name);

}  // namespace quillon
