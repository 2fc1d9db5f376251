#pragma once
// The failure catalogue: every failure the program can raise, with its number, severity word and
// message, and the line that reports one. The catalogue is a table the compiler checks: one row
// for every Failure, in the order of the enumeration, each with its message and a number of its
// own.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/report_text.h"
#include "run/reported_file.h"

namespace quillon {

// A run that fatal_error ends exits with the failure's number as its status (the system keeps the
// low 8 bits: 603 is seen as 91); the interruptions (69, 78, 79) are reported by the signal
// handler, which ends the run with status 1 or, for SIGQUIT, by SIGABRT (as PID 1 of a PID
// namespace, which SIGABRT cannot end, with status 134).
enum class Failure : std::uint8_t {
  access_denied,
  end_of_file,
  close_error,
  file_not_found,
  open_failure,
  write_error,
  read_error,
  out_of_memory,
  no_such_device,
  bad_file_name,
  write_to_read_only,
  syntax_error,
  conversion_error,
  interrupted,
  killed,
  quit,
  no_buffer_memory,
  array_size_overflow,
  too_many_open_files,
  // Not a failure: how many there are. A new failure goes above, and its row into the catalogue.
  count,
};

enum class Severity : bool { severe, error };
// What a row's message goes on with: nothing, or ", unit <unit number>, file <text>".
enum class Continuation : bool { nothing_else, unit_and_file };

struct CatalogueRow {
  Failure failure;
  std::int16_t number;
  Severity severity;
  Continuation continuation;
  std::string_view message;
};

namespace catalogue_words {
using enum Failure;
using enum Severity;
using enum Continuation;

inline constexpr CatalogueRow catalogue[] = {
    {access_denied, 9, severe, unit_and_file, "permission to access file denied"},
    {end_of_file, 24, severe, unit_and_file, "end-of-file during read"},
    {close_error, 28, severe, unit_and_file, "CLOSE error"},
    {file_not_found, 29, severe, unit_and_file, "file not found"},
    {open_failure, 30, severe, unit_and_file, "open failure"},
    {write_error, 38, severe, unit_and_file, "error during write"},
    {read_error, 39, severe, unit_and_file, "error during read"},
    {out_of_memory, 41, severe, nothing_else, "insufficient virtual memory"},
    {no_such_device, 42, severe, unit_and_file, "no such device"},
    {bad_file_name, 43, severe, unit_and_file, "file name specification error"},
    {write_to_read_only, 47, severe, unit_and_file, "write to READONLY file"},
    {syntax_error, 59, severe, unit_and_file, "list-directed I/O syntax error"},
    {conversion_error, 64, severe, unit_and_file, "input conversion error"},
    {interrupted, 69, error, nothing_else, "process interrupted (SIGINT)"},
    {killed, 78, error, nothing_else, "process killed (SIGTERM)"},
    {quit, 79, error, nothing_else, "process quit (SIGQUIT)"},
    {no_buffer_memory, 98, severe, unit_and_file,
     "cannot allocate memory for the file buffer - out of memory"},
    {array_size_overflow, 179, severe, nothing_else,
     "Cannot allocate array - overflow on array size calculation."},
    {too_many_open_files, 603, severe, nothing_else, "too many open files"},
};
}  // namespace catalogue_words
using catalogue_words::catalogue;

inline constexpr std::size_t failure_count = static_cast<std::size_t>(Failure::count);

// The row of `failure` (catalogue.cpp checks that row i is Failure i's).
constexpr const CatalogueRow& row_of(Failure failure) noexcept {
  return catalogue[static_cast<std::size_t>(failure)];
}
constexpr int number_of(Failure failure) noexcept { return row_of(failure).number; }

// Appends "forrtl: <severity> (<number>): <message>\n", the message's template filled from `file`.
// Async-signal-safe: the interruption reports use it too.
void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept;

}  // namespace quillon
