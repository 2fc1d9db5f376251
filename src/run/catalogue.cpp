#include "run/catalogue.h"

#include <string_view>

namespace quillon {
namespace {

// What a row's message goes on with.
enum class Continuation : bool { nothing_else, unit_and_file };
using enum Continuation;

struct CatalogueRow {
  Failure failure;
  std::string_view severity;
  std::string_view message;
  Continuation continuation;  // unit_and_file: ", unit <unit>, file <file text>"
};

constexpr CatalogueRow catalogue[] = {
    {Failure::access_denied, "severe", "permission to access file denied", unit_and_file},
    {Failure::end_of_file, "severe", "end-of-file during read", unit_and_file},
    {Failure::close_error, "severe", "CLOSE error", unit_and_file},
    {Failure::file_not_found, "severe", "file not found", unit_and_file},
    {Failure::open_failure, "severe", "open failure", unit_and_file},
    {Failure::write_error, "severe", "error during write", unit_and_file},
    {Failure::read_error, "severe", "error during read", unit_and_file},
    {Failure::out_of_memory, "severe", "insufficient virtual memory", nothing_else},
    {Failure::no_such_device, "severe", "no such device", unit_and_file},
    {Failure::bad_file_name, "severe", "file name specification error", unit_and_file},
    {Failure::write_to_read_only, "severe", "write to READONLY file", unit_and_file},
    {Failure::syntax_error, "severe", "list-directed I/O syntax error", unit_and_file},
    {Failure::conversion_error, "severe", "input conversion error", unit_and_file},
    {Failure::interrupted, "error", "process interrupted (SIGINT)", nothing_else},
    {Failure::killed, "error", "process killed (SIGTERM)", nothing_else},
    {Failure::quit, "error", "process quit (SIGQUIT)", nothing_else},
    {Failure::no_buffer_memory, "severe",
     "cannot allocate memory for the file buffer - out of memory", unit_and_file},
    {Failure::array_size_overflow, "severe",
     "Cannot allocate array - overflow on array size calculation.", nothing_else},
    {Failure::too_many_open_files, "severe", "too many open files", nothing_else},
};

// The row for `failure`; null when the catalogue has no such row.
const CatalogueRow* find_catalogue_row(Failure failure) noexcept {
  for (const CatalogueRow& row : catalogue) {
    if (row.failure == failure) return &row;
  }
  return nullptr;
}

}  // namespace

void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept {
  const CatalogueRow* row = find_catalogue_row(failure);
  out.append("forrtl: ");
  out.append(row != nullptr ? row->severity : "severe");
  out.append(" (");
  out.append_decimal(number_of(failure));
  out.append("): ");
  if (row != nullptr) {
    out.append(row->message);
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
