#pragma once
// Texts as the tests take them apart and fill them in: lines, and marks replaced.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

// The lines of `text` without their line feeds; a last line without one is a line too.
std::vector<std::string> lines_of(std::string_view text);

// `text` with every `mark` in it replaced by `by` (the replacement itself is not searched).
std::string replaced(std::string text, std::string_view mark, std::string_view by);

}  // namespace quillon::testing
