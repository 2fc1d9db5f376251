/*
 * Turns a failure number into the one-line text of a report. A constant table pairs each failure
 * with its severity, its message and whether the unit and file follow; a linear search finds the
 * row, and the line is appended piece by piece to the caller's buffer. Sending that buffer is left
 * to the caller, as fatal_error does after adding the call-stack table.
 */
#include "run/catalogue.h"

#include <string_view>

namespace quillon {
namespace {

enum class Severity : bool { severe, error };
using enum Severity;

// What a row's message goes on with.
enum class Continuation : bool { nothing_else, unit_and_file };
using enum Continuation;

struct CatalogueRow {
  Failure failure;
  Severity severity;
  Continuation continuation;  // unit_and_file: the message goes on ", unit <u>, file <text>"
  std::string_view message;
};

// Built at compile time from string literals, so a signal handler can read it with no
// initialisation having to run first. Row order matters only for duplicates: the search stops at
// the first match.
constexpr CatalogueRow catalogue[] = {
    {Failure::access_denied, severe, unit_and_file, "permission to access file denied"},
    {Failure::end_of_file, severe, unit_and_file, "end-of-file during read"},
    {Failure::close_error, severe, unit_and_file, "CLOSE error"},
    {Failure::file_not_found, severe, unit_and_file, "file not found"},
    {Failure::open_failure, severe, unit_and_file, "open failure"},
    {Failure::write_error, severe, unit_and_file, "error during write"},
    {Failure::read_error, severe, unit_and_file, "error during read"},
    {Failure::out_of_memory, severe, nothing_else, "insufficient virtual memory"},
    {Failure::no_such_device, severe, unit_and_file, "no such device"},
    {Failure::bad_file_name, severe, unit_and_file, "file name specification error"},
    {Failure::write_to_read_only, severe, unit_and_file, "write to READONLY file"},
    {Failure::syntax_error, severe, unit_and_file, "list-directed I/O syntax error"},
    {Failure::conversion_error, severe, unit_and_file, "input conversion error"},
    {Failure::interrupted, error, nothing_else, "process interrupted (SIGINT)"},
    {Failure::killed, error, nothing_else, "process killed (SIGTERM)"},
    {Failure::quit, error, nothing_else, "process quit (SIGQUIT)"},
    {Failure::no_buffer_memory, severe, unit_and_file,
     "cannot allocate memory for the file buffer - out of memory"},
    {Failure::array_size_overflow, severe, nothing_else,
     "Cannot allocate array - overflow on array size calculation."},
    {Failure::too_many_open_files, severe, nothing_else, "too many open files"},
};

// The row for `failure`; null when the catalogue has no such row.
const CatalogueRow* find_catalogue_row(Failure failure) noexcept {
  for (const CatalogueRow& row : catalogue) {
    if (row.failure == failure) return &row;
  }
  return nullptr;
}

}  // namespace

// For file_not_found with unit 10 and text /a/b the line is "forrtl: severe (29): file not found,
// unit 10, file /a/b".
void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept {
  const CatalogueRow* row = find_catalogue_row(failure);
  out.append("forrtl: ");
  // The null test must come first, as it guards the dereference; a failure without a row is
  // reported as severe, with its number and an empty message.
  out.append(row == nullptr || row->severity == severe ? "severe" : "error");
  out.append(" (");
  out.append_decimal(number_of(failure));
  out.append("): ");
  if (row != nullptr) {
    out.append(row->message);
    // Rows marked nothing_else never read `file`, so their callers can leave it defaulted.
    if (row->continuation == unit_and_file) {
      out.append(", unit ");
      out.append_decimal(file.unit);
      out.append(", file ");
      out.append(file.text);
    }
  }
  out.append('\n');
}

}  // namespace quillon
