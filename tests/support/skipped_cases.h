#pragma once
// The cases of a table that cannot run on this machine: each is skipped with its reason and
// counted, never dropped unseen.

#include <cstddef>
#include <string>
#include <vector>

namespace quillon::testing {

// When the test ends, each skipped case (or part of a case) is shown in its output with its
// reason and recorded in the test's "skipped_cases" property; a test whose every case was skipped
// whole is reported skipped.
class SkippedCases {
 public:
  // `cases`: how many the table has.
  explicit SkippedCases(std::size_t cases) : cases_(cases) {}
  ~SkippedCases();
  SkippedCases(const SkippedCases&) = delete;
  SkippedCases& operator=(const SkippedCases&) = delete;

  // True, and case `name` is counted as skipped, when `reason` (why it cannot run here) is not
  // empty; false when the case can run.
  bool skip(const std::string& name, const std::string& reason);
  // The same for a part of a case (a check that cannot be made here) while the rest of it runs.
  bool skip_part(const std::string& name, const std::string& reason);

 private:
  std::size_t cases_;
  std::size_t whole_ = 0;             // cases skipped whole
  std::vector<std::string> skipped_;  // "name: reason"
};

}  // namespace quillon::testing
