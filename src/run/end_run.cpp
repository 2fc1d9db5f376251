#include <unistd.h>

#include "run/end_run.h"

namespace quillon {

// The files are closed by the caller and every record is already in its file, so nothing of the
// C library's is left to flush.
void end_run(int status) { _exit(status); }

}  // namespace quillon
