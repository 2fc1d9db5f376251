#include "run/call_stack.h"

#include <errno.h>
#include <link.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillon {
namespace {

// Where one loaded image (the executable or a shared library) holds its code.
struct Image {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  char name[18] = {};  // base name, cut to the 17 characters the table shows
};

constexpr int max_images = 64;
Image images[max_images];
int image_count = 0;
bool prepared = false;

std::string_view base_name(const char* path) {
  std::string_view name(path);
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

int record_image(dl_phdr_info* info, std::size_t, void*) {
  if (image_count == max_images) return 1;
  Image image;
  bool any_code = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
    std::uintptr_t high = low + segment.p_memsz;
    if (!any_code || low < image.low) image.low = low;
    if (!any_code || high > image.high) image.high = high;
    any_code = true;
  }
  if (!any_code) return 0;
  // The executable itself is listed with an empty name.
  const char* path = info->dlpi_name;
  if (path == nullptr || *path == '\0') path = program_invocation_name;
  std::string_view name = base_name(path);
  if (name.size() > 17) name = name.substr(0, 17);
  std::memcpy(image.name, name.data(), name.size());
  images[image_count++] = image;
  return 0;
}

std::string_view image_of(std::uintptr_t address) {
  for (int i = 0; i < image_count; ++i) {
    if (address >= images[i].low && address < images[i].high) return images[i].name;
  }
  return "Unknown";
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

// The code addresses of the active calls, innermost first (this function's own among them). The
// unwinder is called directly, as part of the program, rather than through the C library's
// backtrace, which loads it at its first use: that load needs memory, and the report of memory
// that cannot be had must still have its table.
int walk_stack(std::uintptr_t* frames, int size) noexcept {
  StackWalk walk{frames, size, 0};
  _Unwind_Backtrace(record_frame, &walk);
  // The outermost frame, above the process entry, has no code address.
  if (walk.count > 0 && frames[walk.count - 1] == 0) --walk.count;
  return walk.count;
}

}  // namespace

void prepare_call_stack_table() noexcept {
  if (prepared) return;
  // The first stack walk sets up the unwinder's state; do it now, never inside a signal handler.
  std::uintptr_t frames[4];
  walk_stack(frames, 4);
  dl_iterate_phdr(record_image, nullptr);
  prepared = true;
}

[[gnu::noinline]] void append_call_stack_table(ReportText& out,
                                               const void* hidden_through) noexcept {
  if (hidden_through == nullptr) hidden_through = __builtin_return_address(0);
  prepare_call_stack_table();
  out.append_left("Image", 19);
  out.append_left("PC", 18);
  out.append_left("Routine", 19);
  out.append_left("Line", 12);
  out.append_left("Source", 19);
  out.append('\n');

  constexpr int max_frames = 128;
  std::uintptr_t frames[max_frames];
  int count = walk_stack(frames, max_frames);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == reinterpret_cast<std::uintptr_t>(hidden_through)) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    const std::uintptr_t address = frames[i];
    out.append_left(image_of(address), 17);
    out.append("  ");
    out.append_hex16(address);
    out.append("  ");
    // Routine, line and source are not recorded in the program, so they are never known.
    out.append_left("Unknown", 17);
    out.append("  ");
    out.append_right("Unknown", 10);
    out.append("  ");
    out.append("Unknown");
    out.append('\n');
  }
}

}  // namespace quillon
