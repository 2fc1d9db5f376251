#pragma once
// The file a report names: a unit number and the text that stands for its file.

#include <string_view>

namespace quillon {

struct ReportedFile {
  int unit_number = 0;
  std::string_view text;  // a connection's full path, or the name of an internal read
};

inline constexpr int internal_unit = -5;  // reads from a text in memory

// The internal reads, which take their records from a text in memory.
inline constexpr ReportedFile list_directed_read{internal_unit, "Internal List-Directed Read"};
inline constexpr ReportedFile formatted_read{internal_unit, "Internal Formatted Read"};

}  // namespace quillon
