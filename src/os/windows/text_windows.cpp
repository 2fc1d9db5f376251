// UTF-8 and UTF-16 on Windows: arguments and reports are UTF-8, the system's names UTF-16.

#include <climits>

#include "os/windows/os_windows.h"

namespace quillon::os {

std::wstring to_utf16(std::string_view text) {
  // The system calls take the length as an int and fail on a length of 0, so an empty text and one
  // past INT_MAX both give an empty string.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // With no output buffer the call only measures; as the length is given explicitly, no
  // terminating null is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // Counted in bytes, not characters: the single UTF-16 unit U+20AC needs three.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace quillon::os
