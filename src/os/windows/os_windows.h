#pragma once
// What the Windows parts of the operating-system layer share: text in the system's UTF-16, and
// the C library's errno for a system error code.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"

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

// Installs the console handler, which holds every event until the run's handlers are in
// (catch_ending_signals, which then reports the held one): the entry point's first step, so that
// no event meets the system's default handler, which ends the process without a report.
void hold_console_events() noexcept;

// A file's identity from what the system says of it: the volume serial number and the 128-bit
// identifier of FILE_ID_INFO where the system has one (`id`; Windows 8 and later: on ReFS the
// 64-bit index is not unique), otherwise the serial and the 64-bit index of `information`, whose
// attributes give the kind either way.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information,
                         const FILE_ID_INFO* id) noexcept;

// The descriptor's handle: the standard handles for 0, 1 and 2, the handle itself for any other.
HANDLE handle_of(int fd) noexcept;

}  // namespace quillon::os
