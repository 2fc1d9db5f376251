#pragma once
// The failure catalogue: every failure the program can raise, with its severity word and message.

#include <string_view>

namespace quillon {

struct CatalogueRow {
  int number;
  std::string_view severity;
  std::string_view message;  // %d takes the unit number, %s the file text
};

// The row for `number`; null when the catalogue has no such row.
const CatalogueRow* find_catalogue_row(int number) noexcept;

}  // namespace quillon
