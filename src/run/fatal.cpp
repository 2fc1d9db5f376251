#include "run/fatal.h"

#include <unistd.h>

#include <cstring>

#include "run/call_stack.h"
#include "run/connection.h"
#include "run/end_run.h"
#include "run/report_text.h"
#include "run/signals.h"

namespace quillon {

[[gnu::noinline]] void fatal_error(Failure failure, const ReportedFile& file, int system_error) {
  block_interrupt_signals();
  // The files are as the run leaves them before the report says why.
  cut_back_open_connections();
  constinit static ReportText report;
  if (system_error != 0) {
    report.clear();
    report.append("forrtl: ");
    report.append(std::strerror(system_error));
    report.append('\n');
    write_all(STDERR_FILENO, report.view());
  }
  report.clear();
  append_report_line(report, failure, file);
  append_call_stack_table(report);
  write_all(STDERR_FILENO, report.view());
  close_all_connections();
  end_run(number_of(failure));
}

}  // namespace quillon
