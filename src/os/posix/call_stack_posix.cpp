// The active calls on a POSIX system, from the unwinder of the C++ runtime (the loaded images are
// the system's own: src/os/linux/code_images_linux.cpp).

#include <unwind.h>

#include <cstdint>

#include "os/call_stack_walk.h"

namespace quillon::os {
namespace {

struct StackWalk {
  std::uintptr_t* frames;
  int size;
  int count;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* walk_data) {
  auto* walk = static_cast<StackWalk*>(walk_data);
  walk->frames[walk->count++] = _Unwind_GetIP(context);
  return walk->count == walk->size ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// The unwinder is called directly, as part of the program, rather than through the C library's
// backtrace, which loads it at its first use: that load needs memory, and the report of memory
// that cannot be had must still have its table.
int walk_stack(std::uintptr_t* frames, int size) noexcept {
  StackWalk walk{frames, size, 0};
  _Unwind_Backtrace(record_frame, &walk);
  // The outermost frame, above the process entry, has no code address.
  if (walk.count > 0 && frames[walk.count - 1] == 0) --walk.count;
  return walk.count;
}

}  // namespace quillon::os
