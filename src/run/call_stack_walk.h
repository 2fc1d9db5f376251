#pragma once
// The call stack's system part, for the call-stack table (call_stack.cpp): which images are
// loaded where, and the code addresses of the active calls. One implementation for each system.

#include <cstdint>
#include <string_view>

namespace quillon {

// Tells the table where one loaded image (the executable or a shared library) holds its code,
// and the image's file name (its base name is what the table shows).
void add_code_image(std::uintptr_t low, std::uintptr_t high, std::string_view file_name) noexcept;

// Calls add_code_image for every image loaded now, and makes the first stack walk, which sets
// up what later walks need. Done once, never inside an interruption's handler.
void list_code_images() noexcept;

// Fills `frames` with the code addresses of the active calls, innermost first (the walk's own
// among them); gives their count, at most `size`. Async-signal-safe once list_code_images has
// run.
int walk_stack(std::uintptr_t* frames, int size) noexcept;

}  // namespace quillon
