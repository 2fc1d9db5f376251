/*
 * Splits text at line feeds, and replaces marks in one pass from left to right.
 */
#include "support/text.h"

namespace quillon::testing {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // So "a\n\nb" gives "a", "" and "b", and "a\n" only "a".
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::string replaced(std::string text, std::string_view mark, std::string_view by) {
  // Resuming past `by` lets the loop end even where it holds the mark, as "\r\n" for "\n" does.
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

}  // namespace quillon::testing
