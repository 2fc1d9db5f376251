#include "run/call_stack.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/call_stack_walk.h"

namespace quillon {
namespace {

// The characters of an image's name that the table shows.
constexpr std::size_t shown_name = 17;

// Where one loaded image (the executable or a shared library) holds its code.
struct Image {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  char name[shown_name + 1] = {};  // base name, cut to what the table shows
};

constexpr int max_images = 64;
Image images[max_images];
int image_count = 0;
bool prepared = false;

std::string_view base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view image_of(std::uintptr_t address) {
  for (int i = 0; i < image_count; ++i) {
    if (address >= images[i].low && address < images[i].high) return images[i].name;
  }
  return "Unknown";
}

void add_code_image(std::uintptr_t low, std::uintptr_t high, std::string_view file_name) noexcept {
  if (image_count == max_images) return;
  Image image;
  image.low = low;
  image.high = high;
  std::string_view name = base_name(file_name);
  if (name.size() > shown_name) name = name.substr(0, shown_name);
  std::memcpy(image.name, name.data(), name.size());
  images[image_count++] = image;
}

}  // namespace

void prepare_call_stack_table() noexcept {
  if (prepared) return;
  // The first stack walk sets up the unwinder's state; it is made now, never inside a handler.
  std::uintptr_t frames[4];
  os::walk_stack(frames, 4);
  os::list_code_images(add_code_image);
  prepared = true;
}

[[gnu::noinline]] void append_call_stack_table(ReportText& out,
                                               const void* hidden_through) noexcept {
  if (hidden_through == nullptr) hidden_through = __builtin_return_address(0);
  prepare_call_stack_table();
  constexpr int max_frames = 128;
  std::uintptr_t frames[max_frames];
  const int count = os::walk_stack(frames, max_frames);
  const int first = os::first_call_after(frames, count, hidden_through);
  append_call_stack_table(out, frames + first, count - first);
}

void append_call_stack_table(ReportText& out, const std::uintptr_t* frames, int count) noexcept {
  out.append_left("Image", 19);
  out.append_left("PC", 18);
  out.append_left("Routine", 19);
  out.append_left("Line", 12);
  out.append_left("Source", 19);
  out.append('\n');
  for (int i = 0; i < count; ++i) {
    const std::uintptr_t address = frames[i];
    out.append_left(image_of(address), shown_name);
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
