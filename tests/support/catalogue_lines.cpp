/*
 * Both lookups share one linear search of the program's catalogue, whose null result for an
 * unknown number they turn into empty text.
 */
#include "support/catalogue_lines.h"

#include <memory>

#include "run/catalogue.h"

namespace quillon::testing {
namespace {

const CatalogueRow* row_numbered(int number) {
  for (const CatalogueRow& row : catalogue) {
    // `row` is a reference, so this points into the catalogue itself, not at a copy local to the
    // loop.
    if (row.number == number) return &row;
  }
  return nullptr;
}

}  // namespace

std::string_view catalogue_message(int number) {
  const CatalogueRow* row = row_numbered(number);
  return row != nullptr ? row->message : std::string_view();
}

std::string catalogue_line(int number, const ReportedFile& file) {
  const CatalogueRow* row = row_numbered(number);
  if (row == nullptr) return {};
  auto line = std::make_unique<ReportText>();  // 32 KiB: not on the stack
  append_report_line(*line, row->failure, file);
  return std::string(line->view());
}

}  // namespace quillon::testing
