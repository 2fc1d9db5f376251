#pragma once
// A connection: a unit number, the text that names its file in reports, and the descriptor.
// The openers fill it in; readers, writers and the fatal report all use the same object.

#include <string>
#include <string_view>

namespace quillon {

inline constexpr int input_unit = 10;
inline constexpr int results_unit = 11;
inline constexpr int internal_unit = -5;  // reads from a text in memory

inline constexpr std::string_view list_directed_read = "Internal List-Directed Read";
inline constexpr std::string_view formatted_read = "Internal Formatted Read";

struct Connection {
  int unit = 0;
  std::string path;  // full path, as the name rule formed it
  int fd = -1;
  bool read_only = false;  // opened for reading only: a write to it is refused
};

// Every connection that is open is registered here, so that the closing procedure and a signal
// handler can reach it. The table is fixed: there are never more than the two units.
void register_open_connection(Connection& connection);
void forget_connection(Connection& connection);

// Closes one connection at the end of its use. A failing close is fatal (28, with its errno).
void close_connection(Connection& connection);

}  // namespace quillon
