#pragma once
// What the Windows parts of the operating-system layer share: text in the system's UTF-16, and
// the C library's errno for a system error code.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::os {

// UTF-8 to UTF-16 and back; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The errno the C library uses for the condition that the system error `error` (GetLastError)
// tells; EIO for one it has none for.
int errno_of(DWORD error) noexcept;

// The code addresses of the active calls of `thread`, stopped, innermost first from the instruction
// it stopped at; gives their count, at most `size`.
int walk_thread_stack(HANDLE thread, std::uintptr_t* frames, int size) noexcept;

// The descriptor's handle: the standard handles for 0, 1 and 2, the handle itself for any other.
HANDLE handle_of(int fd) noexcept;

}  // namespace quillon::os
