#include "run/run_sequence.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "datafiles/calculation_log.h"
#include "datafiles/derivative_files.h"
#include "numtext/freeform.h"
#include "os/os.h"
#include "os/signals.h"
#include "run/answers.h"
#include "run/connection.h"
#include "run/files.h"
#include "run/interruptions.h"
#include "run/report_text.h"

namespace quillon {
namespace {

using Argument80 = std::array<char, 80>;

// The argument's first 80 bytes, blank-filled; an absent argument is all blank.
Argument80 copy_argument(int argc, char** argv, int index) {
  Argument80 text;
  text.fill(' ');
  if (index < argc) {
    std::size_t length = std::min(std::strlen(argv[index]), text.size());
    std::memcpy(text.data(), argv[index], length);
  }
  return text;
}

std::string_view argument(int argc, char** argv, int index) {
  return index < argc ? std::string_view(argv[index]) : std::string_view();
}

// Writes an answer to standard output: 0 when it was written, or when the reader of a pipe has
// gone (it wanted no more); otherwise a line naming the error goes to standard error, and 1.
int answer(std::string_view text) {
  const int error = write_all(os::standard_output, text);
  if (error == 0 || error == EPIPE) return 0;
  ReportText line;
  line.append("quillon: cannot write to standard output: ");
  line.append(std::strerror(error));
  line.append('\n');
  write_all(os::standard_error, line.view());  // nothing more can be said when this fails
  return 1;
}

// "--help", "-h" and "--version" as the only argument, answered with the status to exit with; any
// other lone argument is an ordinary run.
std::optional<int> answered_query(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  std::string_view only = argv[1];
  if (only == "--help" || only == "-h") return answer(answers::usage);
  if (only == "--version") return answer(answers::version);
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  os::open_closed_standard_streams();
  os::ignore_write_signals();
  if (std::optional<int> status = answered_query(argc, argv)) return *status;
  catch_ending_signals();

  std::string_view OUTNAME = argument(argc, argv, 1);
  Argument80 ARG2 = copy_argument(argc, argv, 2);
  Argument80 ARG3 = copy_argument(argc, argv, 3);

  std::int32_t NATOM = 0;
  std::int32_t NORDER = 0;
  read_count_argument({ARG2.data(), ARG2.size()}, NATOM);
  read_count_argument({ARG3.data(), ARG3.size()}, NORDER);

  static Connection results;
  constexpr std::array<std::string_view, 3> inputs{"xtbout", "gradient", "hessian"};
  open_results_file(results, OUTNAME, std::span(inputs).first(NORDER == 2 ? 3 : 2));

  energy_stage(results);
  gradient_stage(results, NATOM);
  if (NORDER == 2) hessian_stage(results, NATOM);

  // Every record is in the file: an interruption now would only misreport a complete run.
  os::block_asynchronous_signals();
  close_connection(results);
  close_all_connections();
  return 0;
}

}  // namespace quillon
