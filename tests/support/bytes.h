#pragma once
// Reading the structures of a binary file (its ELF headers and tables) from its bytes.

#include <cstdint>
#include <cstring>
#include <span>

namespace quillon::testing {

// The `T` at `offset` in `bytes`; all zero where it would reach past their end.
template <typename T>
T read_at(std::span<const char> bytes, std::uint64_t offset) {
  T value{};
  if (offset <= bytes.size() && sizeof(T) <= bytes.size() - offset)
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace quillon::testing
