#pragma once
// The last step of every ending.

namespace quillon {

// Leaves the process with `status`. Lives in its own library so that a harness that must survive
// a fatal report (a fuzzer) can link its own version.
[[noreturn]] void end_run(int status);

}  // namespace quillon
