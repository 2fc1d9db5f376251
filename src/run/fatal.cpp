#include "run/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "run/call_stack.h"
#include "run/catalogue.h"
#include "run/report_text.h"
#include "run/signals.h"

namespace quillon {
namespace {

// "%d" takes the unit, "%s" the file text; everything else is copied.
void append_filled_template(ReportText& out, std::string_view message, int unit,
                            std::string_view file_text) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 'd') {
      out.append_decimal(unit);
      ++i;
    } else if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 's') {
      out.append(file_text);
      ++i;
    } else {
      out.append(message[i]);
    }
  }
}

}  // namespace

[[gnu::noinline]] void fatal_error(int number, int unit, std::string_view file_text,
                                   int system_error) {
  block_interrupt_signals();
  constinit static ReportText report;
  if (system_error != 0) {
    report.clear();
    report.append("forrtl: ");
    report.append(std::strerror(system_error));
    report.append('\n');
    write_all(STDERR_FILENO, report.view());
  }
  const CatalogueRow* row = find_catalogue_row(number);
  report.clear();
  report.append("forrtl: ");
  report.append(row != nullptr ? row->severity : "severe");
  report.append(" (");
  report.append_decimal(number);
  report.append("): ");
  if (row != nullptr) append_filled_template(report, row->message, unit, file_text);
  report.append('\n');
  append_call_stack_table(report);
  write_all(STDERR_FILENO, report.view());
  close_all_connections();
  end_run(number);
}

}  // namespace quillon
