#include "run/end_run.h"

#include "os/os.h"

namespace quillon {

// The files are closed by the caller and every record is already in its file, so nothing of the
// C library's is left to flush.
void end_run(int status) { os::exit_process(status); }

}  // namespace quillon
