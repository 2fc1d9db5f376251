/*
 * Checks the failure table at compile time and writes the report line for one failure. Each check
 * searches for the first row that breaks a rule and passes when the search runs off the end. The
 * report line relies on them, since row_of indexes the table by the enumeration's value with no
 * bounds check.
 */
#include "run/catalogue.h"

namespace quillon {
namespace {

// The first row for which `breaks(i)` holds, or the number of rows when none does.
consteval std::size_t first_row_that(auto breaks) {
  for (std::size_t i = 0; i < std::size(catalogue); ++i) {
    if (breaks(i)) return i;
  }
  return std::size(catalogue);
}

// Looks at earlier rows only, so of two rows sharing a number the later one breaks the rule.
constexpr bool numbered_before(std::size_t i) {
  for (std::size_t j = 0; j < i; ++j) {
    if (catalogue[j].number == catalogue[i].number) return true;
  }
  return false;
}

static_assert(std::size(catalogue) == failure_count, "every Failure has exactly one row");
static_assert(first_row_that([](std::size_t i) {
                return catalogue[i].failure != static_cast<Failure>(i);
              }) == std::size(catalogue),
              "row i is the row of Failure i");
static_assert(first_row_that([](std::size_t i) { return catalogue[i].message.empty(); }) ==
                  std::size(catalogue),
              "every row has its message");
static_assert(first_row_that([](std::size_t i) {
                return catalogue[i].number <= 0 || numbered_before(i);
              }) == std::size(catalogue),
              "every row has a number of its own");

}  // namespace

void append_report_line(ReportText& out, Failure failure, const ReportedFile& file) noexcept {
  const CatalogueRow& row = row_of(failure);
  out.append("forrtl: ");
  out.append(row.severity == Severity::severe ? "severe" : "error");
  out.append(" (");
  out.append_decimal(row.number);
  out.append("): ");
  out.append(row.message);
  // For file_not_found on unit 10: "forrtl: severe (29): file not found, unit 10, file " and the
  // text. Other rows never read `file`.
  if (row.continuation == Continuation::unit_and_file) {
    out.append(", unit ");
    out.append_decimal(file.unit_number);
    out.append(", file ");
    out.append(file.text);
  }
  out.append('\n');
}

}  // namespace quillon
