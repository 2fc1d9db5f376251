// The loaded images on Linux with glibc: the dynamic linker's list of ELF objects
// (dl_iterate_phdr), the program's own under the name it was started by.

#include <errno.h>
#include <link.h>

#include <cstdint>

#include "os/call_stack_walk.h"

namespace quillon::os {
namespace {

int record_image(dl_phdr_info* info, std::size_t, void* sink) {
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
  (*static_cast<CodeImageSink*>(sink))(image_low, image_high, path);
  return 0;
}

}  // namespace

void list_code_images(CodeImageSink add) noexcept { dl_iterate_phdr(record_image, &add); }

}  // namespace quillon::os
