#include "run/run_sequence.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "datafiles/calculation_log.h"
#include "datafiles/derivative_files.h"
#include "numtext/freeform.h"
#include "run/fatal.h"
#include "run/files.h"
#include "run/report_text.h"
#include "run/signals.h"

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

constexpr std::string_view usage =
    "usage: quillon OUTPATH NATOM NORDER\n"
    "Reads xtbout, gradient and (for NORDER 2) hessian in the working directory and writes the\n"
    "energy, the gradient and the second derivatives to OUTPATH. See quillon(1).\n";

// "--help", "-h" and "--version" as the only argument; any other lone argument is an ordinary run.
bool answered_query(int argc, char** argv) {
  if (argc != 2) return false;
  std::string_view only = argv[1];
  if (only == "--help" || only == "-h") {
    write_all(STDOUT_FILENO, usage);
    return true;
  }
  if (only == "--version") {
    write_all(STDOUT_FILENO, "quillon " QUILLON_VERSION "\n");
    return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  if (answered_query(argc, argv)) return 0;
  catch_interrupt_signals();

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
  block_interrupt_signals();
  close_connection(results);
  close_all_connections();
  return 0;
}

}  // namespace quillon
