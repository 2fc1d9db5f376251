#pragma once
// The failure catalogue: every failure the program can raise, with its severity word and message,
// and the line that reports one.

#include "run/report_text.h"
#include "run/reported_file.h"

namespace quillon {

// Each failure's value is its catalogue number. A run that fatal_error ends exits with it as its
// status (the system keeps the low 8 bits: 603 is seen as 91); the interruptions (69, 78, 79) are
// reported by the signal handler, which ends the run with status 1 or, for SIGQUIT, by SIGABRT.
enum class Failure : int {
  access_denied = 9,
  end_of_file = 24,
  close_error = 28,
  file_not_found = 29,
  open_failure = 30,
  write_error = 38,
  read_error = 39,
  out_of_memory = 41,
  no_such_device = 42,
  bad_file_name = 43,
  write_to_read_only = 47,
  syntax_error = 59,
  conversion_error = 64,
  interrupted = 69,
  killed = 78,
  quit = 79,
  no_buffer_memory = 98,
  array_size_overflow = 179,
  too_many_open_files = 603,
};

constexpr int number_of(Failure failure) noexcept { return static_cast<int>(failure); }

// Appends "forrtl: <severity> (<number>): <message>\n", the message's template filled from `file`.
// Async-signal-safe: the interruption reports use it too.
void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept;

}  // namespace quillon
