// The --help and --version texts on Windows: the status is the failure number itself, the console
// events interrupt a run, and the manual and the licence are the files beside quillon.exe in the
// zip's top folder.

#include "run/answers.h"

namespace quillon::answers {
namespace {

constexpr auto usage_text = joined(
    usage_head,
    " (the number itself: 603 stays 603).\n"
    "Interrupted: by Ctrl-C, Ctrl-Break, closing the console, logging off or shutting down.\n"
    "\n"
    "Full documentation: MANUAL.txt beside quillon.exe, and README.md there for what differs\n"
    "on Windows.\n");

constexpr auto version_text =
    joined(version_head, "MIT licence: see the file LICENSE beside quillon.exe.\n", version_tail);

}  // namespace

constinit const std::string_view usage{usage_text.data(), usage_text.size()};
constinit const std::string_view version{version_text.data(), version_text.size()};

}  // namespace quillon::answers
