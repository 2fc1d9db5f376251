#pragma once
// The one path by which a failure ends the run.

#include "run/catalogue.h"
#include "run/reported_file.h"

namespace quillon {

// Writes the report of `failure` to standard error (the system error line first when
// `system_error` is not 0), runs the closing procedure, and ends the process with the failure's
// number as its status. `file` fills the row's template; rows without placeholders ignore it.
// (Called directly by the routine that found the failure, so that the report's call-stack table
// starts there.)
[[noreturn]] void fatal_error(Failure failure, const ReportedFile& file = {}, int system_error = 0);

}  // namespace quillon
