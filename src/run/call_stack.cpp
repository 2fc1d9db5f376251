#include "run/call_stack.h"

#include <errno.h>
#include <execinfo.h>
#include <link.h>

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

}  // namespace

void prepare_call_stack_table() noexcept {
  if (prepared) return;
  // The first stack walk loads the unwinder; do it now, never inside a signal handler.
  void* frames[4];
  backtrace(frames, 4);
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
  void* frames[max_frames];
  int count = backtrace(frames, max_frames);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == hidden_through) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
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
