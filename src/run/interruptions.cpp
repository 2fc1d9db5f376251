#include "run/interruptions.h"

#include <cstdint>

#include "os/os.h"
#include "os/signals.h"
#include "run/call_stack.h"
#include "run/catalogue.h"
#include "run/connection.h"
#include "run/report_text.h"

namespace quillon {
namespace {

Failure failure_of(os::Interruption what) noexcept {
  switch (what) {
    case os::Interruption::interrupt: return Failure::interrupted;
    case os::Interruption::terminate: return Failure::killed;
    case os::Interruption::quit: return Failure::quit;
  }
  return Failure::quit;
}

// Everything here is async-signal-safe: the report is built in storage prepared beforehand, from
// the catalogue's constant rows, and handed over with write; the cut and the closing procedure
// only seek, truncate and close descriptors.
void report_interruption(os::Interruption what, const std::uintptr_t* calls, int count) {
  constinit static ReportText report;  // ready before any signal: no initialisation in here
  cut_all_to_whole_records();
  place_after_records(os::standard_error);
  report.start(os::standard_error);
  append_report_line(report, failure_of(what), {});
  append_call_stack_table(report, calls, count);
  report.send();
  close_all_connections();
}

void cut_back_for_signal() { cut_all_to_whole_records(); }

}  // namespace

void catch_ending_signals() {
  prepare_call_stack_table();
  os::catch_ending_signals({report_interruption, cut_back_for_signal});
}

}  // namespace quillon
