#pragma once
// The call stack's system part, for the call-stack table (src/run/call_stack.cpp): which images
// are loaded where, and the code addresses of the active calls. One implementation for each
// system.

#include <cstdint>
#include <string_view>

namespace quillon::os {

// Told where one loaded image (the executable or a shared library) holds its code, and the
// image's file name (its base name is what the table shows).
using CodeImageSink = void (*)(std::uintptr_t low, std::uintptr_t high,
                               std::string_view file_name) noexcept;

// Calls `add` for every image loaded now. Done once, never inside an interruption's handler.
void list_code_images(CodeImageSink add) noexcept;

// Fills `frames` with the code addresses of the active calls, innermost first (the walk's own
// among them); gives their count, at most `size`. The first walk sets up what later walks need:
// made once before any handler may walk, it makes every later one async-signal-safe.
int walk_stack(std::uintptr_t* frames, int size) noexcept;

// The place in `frames` (`count` code addresses, innermost first) of the call after the one whose
// code address is `hidden_through`; 0 when that is none of them. (Matching an address rather than
// counting frames keeps it right whatever wraps the stack walk, as the sanitizers' interceptors
// do.)
inline int first_call_after(const std::uintptr_t* frames, int count,
                            const void* hidden_through) noexcept {
  for (int i = 0; i < count; ++i) {
    if (frames[i] == reinterpret_cast<std::uintptr_t>(hidden_through)) return i + 1;
  }
  return 0;
}

}  // namespace quillon::os
