#pragma once
// What the run does when a signal or a console event ends it. The operating-system layer catches
// them (os/signals.h) and ends the process afterwards; the run's part is the cut back, and for an
// interruption (SIGINT, SIGTERM, SIGQUIT; Ctrl-C and the console's other events) the report and
// the closing procedure.

namespace quillon {

// Prepares the call-stack table (so that a handler can build it without loading anything) and
// has the layer catch the ending signals with the run's part of each ending.
void catch_ending_signals();

}  // namespace quillon
