#pragma once
// The call-stack table of a fatal report.

#include "run/report_text.h"

namespace quillon {

// Done once at start-up: loads what the stack walk needs and records where each loaded image lies,
// so that the table can later be built inside a signal handler without loading anything.
void prepare_call_stack_table() noexcept;

// Appends the header and one row per active call of the caller, innermost first, leaving out
// `skip` frames above the caller (the frames that build the report).
void append_call_stack_table(ReportText& out, int skip) noexcept;

}  // namespace quillon
