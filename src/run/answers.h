#pragma once
// The texts of --help and --version. Most of each is the same on every system; what is true on
// one system only (how a parent sees the exit status, where the manual and the licence are) is in
// that system's file, answers_posix.cpp or answers_windows.cpp, which src/sources.cmake chooses.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quillon::answers {

extern const std::string_view usage;
extern const std::string_view version;

// The parts every system shares, for the systems' files. The usage goes on after "standard error"
// with the system's word on the status and on what interrupts a run, and its documentation; the
// version has the system's licence line between its head and its tail.
inline constexpr char usage_head[] =
    "Usage: quillon OUTPATH NATOM NORDER\n"
    "       quillon --help | -h | --version\n"
    "\n"
    "Reads the files of a finished calculation in the working directory and writes its energy,\n"
    "gradient and second derivatives to OUTPATH as fixed-width exponent fields.\n"
    "\n"
    "  OUTPATH   the results file: created, or cut to length 0 and rewritten; never a file\n"
    "            that the run reads\n"
    "  NATOM     the number of atoms\n"
    "  NORDER    the highest derivative order; 2 adds the second-derivative blocks\n"
    "\n"
    "Reads:  xtbout (the energy line), gradient, and for NORDER 2 hessian.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and the licence and exit\n"
    "\n"
    "Exit status: 0 the results file is complete; 1 an input file is missing, the run was\n"
    "interrupted, or this text could not be written; N a fatal failure number N, reported on\n"
    "standard error";

inline constexpr char version_head[] = "quillon " QUILLON_VERSION
                                       "\n"
                                       "Copyright (c) 2026 the quillon developers\n";

inline constexpr char version_tail[] = "There is NO WARRANTY, to the extent permitted by law.\n";

// The texts `parts` one after the other, without their terminating nulls, as one array made by
// the compiler: an answer is one write.
template <std::size_t... sizes>
constexpr auto joined(const char (&... parts)[sizes]) {
  std::array<char, (sizes + ...) - sizeof...(sizes)> text{};
  auto at = text.begin();
  ((at = std::copy_n(parts, sizes - 1, at)), ...);
  return text;
}

}  // namespace quillon::answers
