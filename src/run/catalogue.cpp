#include "run/catalogue.h"

#include <array>
#include <string_view>

namespace quillon {
namespace {

struct CatalogueRow {
  Failure failure;
  std::string_view severity;
  std::string_view message;  // %d takes the unit number, %s the file text
};

constexpr std::array catalogue{
    CatalogueRow{Failure::access_denied, "severe",
                 "permission to access file denied, unit %d, file %s"},
    CatalogueRow{Failure::end_of_file, "severe", "end-of-file during read, unit %d, file %s"},
    CatalogueRow{Failure::close_error, "severe", "CLOSE error, unit %d, file %s"},
    CatalogueRow{Failure::file_not_found, "severe", "file not found, unit %d, file %s"},
    CatalogueRow{Failure::open_failure, "severe", "open failure, unit %d, file %s"},
    CatalogueRow{Failure::write_error, "severe", "error during write, unit %d, file %s"},
    CatalogueRow{Failure::read_error, "severe", "error during read, unit %d, file %s"},
    CatalogueRow{Failure::out_of_memory, "severe", "insufficient virtual memory"},
    CatalogueRow{Failure::no_such_device, "severe", "no such device, unit %d, file %s"},
    CatalogueRow{Failure::bad_file_name, "severe",
                 "file name specification error, unit %d, file %s"},
    CatalogueRow{Failure::write_to_read_only, "severe", "write to READONLY file, unit %d, file %s"},
    CatalogueRow{Failure::syntax_error, "severe",
                 "list-directed I/O syntax error, unit %d, file %s"},
    CatalogueRow{Failure::conversion_error, "severe", "input conversion error, unit %d, file %s"},
    CatalogueRow{Failure::interrupted, "error", "process interrupted (SIGINT)"},
    CatalogueRow{Failure::killed, "error", "process killed (SIGTERM)"},
    CatalogueRow{Failure::quit, "error", "process quit (SIGQUIT)"},
    CatalogueRow{Failure::no_buffer_memory, "severe",
                 "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    CatalogueRow{Failure::array_size_overflow, "severe",
                 "Cannot allocate array - overflow on array size calculation."},
    CatalogueRow{Failure::too_many_open_files, "severe", "too many open files"},
};

// The row for `failure`; null when the catalogue has no such row.
const CatalogueRow* find_catalogue_row(Failure failure) noexcept {
  for (const CatalogueRow& row : catalogue) {
    if (row.failure == failure) return &row;
  }
  return nullptr;
}

// "%d" takes the unit, "%s" the file text; everything else is copied.
void append_filled_template(ReportText& out, std::string_view message,
                            const ReportedFile& file) noexcept {
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 'd') {
      out.append_decimal(file.unit);
      ++i;
    } else if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 's') {
      out.append(file.text);
      ++i;
    } else {
      out.append(message[i]);
    }
  }
}

}  // namespace

void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept {
  const CatalogueRow* row = find_catalogue_row(failure);
  out.append("forrtl: ");
  out.append(row != nullptr ? row->severity : "severe");
  out.append(" (");
  out.append_decimal(number_of(failure));
  out.append("): ");
  if (row != nullptr) append_filled_template(out, row->message, file);
  out.append('\n');
}

}  // namespace quillon
