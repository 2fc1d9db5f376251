// The call stack on a POSIX system: the loaded images from the dynamic linker's list, the active
// calls from the unwinder.

#include <errno.h>
#include <link.h>
#include <unwind.h>

#include <cstdint>

#include "run/call_stack_walk.h"

namespace quillon {
namespace {

int record_image(dl_phdr_info* info, std::size_t, void*) {
  std::uintptr_t image_low = 0;
  std::uintptr_t image_high = 0;
  bool any_code = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
    std::uintptr_t high = low + segment.p_memsz;
    if (!any_code || low < image_low) image_low = low;
    if (!any_code || high > image_high) image_high = high;
    any_code = true;
  }
  if (!any_code) return 0;
  // The executable itself is listed with an empty name.
  const char* path = info->dlpi_name;
  if (path == nullptr || *path == '\0') path = program_invocation_name;
  add_code_image(image_low, image_high, path);
  return 0;
}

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

void list_code_images() noexcept {
  // The first stack walk sets up the unwinder's state; do it now, never inside a signal handler.
  std::uintptr_t frames[4];
  walk_stack(frames, 4);
  dl_iterate_phdr(record_image, nullptr);
}

}  // namespace quillon
