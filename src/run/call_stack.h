#pragma once
// The call-stack table of a fatal report.

#include <cstdint>

#include "run/report_text.h"

namespace quillon {

// Done once at start-up: loads what the stack walk needs and records where each loaded image lies,
// so that the table can later be built inside a signal handler without loading anything.
void prepare_call_stack_table() noexcept;

// Appends the header and one row per active call, innermost first. The frames that build the
// report are left out: every frame up to and including the one whose code address is
// `hidden_through`; without it, up to and including the frame of the routine calling this one.
void append_call_stack_table(ReportText& out, const void* hidden_through = nullptr) noexcept;

// The same for active calls walked elsewhere (another thread's): `count` code addresses in
// `frames`, innermost first, all of them shown.
void append_call_stack_table(ReportText& out, const std::uintptr_t* frames, int count) noexcept;

}  // namespace quillon
