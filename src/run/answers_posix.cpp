// The --help and --version texts on a POSIX system: the parent sees the status's low 8 bits, the
// signals interrupt a run, the manual is a manual page, the licence is in the archive's or the
// package's documents.

#include "run/answers.h"

namespace quillon::answers {
namespace {

constexpr auto usage_text =
    joined(usage_head,
           " (603 is seen as 91).\n"
           "Interrupted: by SIGINT or SIGTERM. SIGQUIT ends the run by SIGABRT, and the other\n"
           "signals that end a process end it by themselves, with no report (as PID 1: see the\n"
           "manual).\n"
           "\n"
           "Full documentation: man quillon where installed (the Debian package, the archive, or\n"
           "cmake --install); in the source tree: man ./quillon.1\n");

constexpr auto version_text = joined(
    version_head,
    "MIT licence: see the file LICENSE (in the sources, and in the archive's share/doc/quillon),\n"
    "or /usr/share/doc/quillon/copyright where the Debian package is installed.\n",
    version_tail);

}  // namespace

constinit const std::string_view usage{usage_text.data(), usage_text.size()};
constinit const std::string_view version{version_text.data(), version_text.size()};

}  // namespace quillon::answers
