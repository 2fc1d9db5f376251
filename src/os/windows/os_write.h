#pragma once
// The write of one request on Windows: a WriteFile on the descriptor's handle, in os_windows.cpp.

#include <cstddef>

namespace quillon::os {

long long write_once(int fd, const char* bytes, std::size_t size, int& error) noexcept;

}  // namespace quillon::os
