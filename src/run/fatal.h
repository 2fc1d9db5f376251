#pragma once
// The one path by which a failure ends the run.

#include <string_view>

#include "run/connection.h"

namespace quillon {

// Writes the report of catalogue row `number` to standard error (the system error line first when
// `system_error` is not 0), runs the closing procedure, and ends the process with status `number`.
// `unit` and `file_text` fill the row's template; rows without placeholders ignore them.
[[noreturn]] void fatal_error(int number, int unit, std::string_view file_text, int system_error);

// The same, naming a connection. (Always inlined, so that the report's call-stack table starts
// at the routine that found the failure.)
[[noreturn, gnu::always_inline]] inline void fatal_error(int number, const Connection& connection,
                                                         int system_error = 0) {
  fatal_error(number, connection.unit, connection.path, system_error);
}

// Failures that name no file.
[[noreturn, gnu::always_inline]] inline void fatal_error(int number) {
  fatal_error(number, 0, {}, 0);
}

// Closes every connection still open. Runs at most once in a process; entered again it returns at
// once. A failing close is reported as failure 28 and ends the run with status 28.
void close_all_connections();

// The last step of every ending: leave the process with `status`. Lives in its own library so that
// a harness that must survive a fatal report (a fuzzer) can link its own version.
[[noreturn]] void end_run(int status);

}  // namespace quillon
