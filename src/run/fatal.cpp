#include "run/fatal.h"

#include <cstring>

#include "os/os.h"
#include "os/signals.h"
#include "run/call_stack.h"
#include "run/connection.h"
#include "run/end_run.h"
#include "run/report_text.h"

namespace quillon {

[[gnu::noinline]] void fatal_error(Failure failure, const ReportedFile& file, int system_error) {
  // From here on no signal's ending can take this one's place: the cut below, and the report,
  // are this failure's.
  os::block_asynchronous_signals();
  cut_all_to_whole_records();
  place_after_records(os::standard_error);
  constinit static ReportText report;
  report.start(os::standard_error);
  if (system_error != 0) {
    report.append("forrtl: ");
    report.append(std::strerror(system_error));
    report.append('\n');
    report.send();
  }
  append_report_line(report, failure, file);
  append_call_stack_table(report);
  report.send();
  close_all_connections();
  end_run(number_of(failure));
}

}  // namespace quillon
