/*
 * Collects skipped cases and reports them together when the object is destroyed, which must happen
 * while its test still runs.
 */
#include "support/skipped_cases.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quillon::testing {

namespace {

// GTEST_SKIP returns from its function with an expression, which a destructor may not do.
void skip_test(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

bool SkippedCases::skip(const std::string& name, const std::string& reason) {
  if (!skip_part(name, reason)) return false;
  // Counted apart from the entries, so that their number less whole_ gives the parts: 3 entries
  // with whole_ at 2 mean 1 in part.
  ++whole_;
  return true;
}

bool SkippedCases::skip_part(const std::string& name, const std::string& reason) {
  if (reason.empty()) return false;
  skipped_.push_back(name + ": " + reason);
  return true;
}

SkippedCases::~SkippedCases() {
  if (skipped_.empty()) return;
  std::string list;
  for (const std::string& entry : skipped_) {
    std::printf("[ LEFT OUT ] %s\n", entry.c_str());
    list += (list.empty() ? "" : "; ") + entry;
  }
  std::fflush(stdout);
  ::testing::Test::RecordProperty(
      "skipped_cases", std::to_string(whole_) + " of " + std::to_string(cases_) + " cases, " +
                           std::to_string(skipped_.size() - whole_) + " in part: " + list);
  if (whole_ >= cases_) skip_test("every case of the table: " + list);
}

}  // namespace quillon::testing
