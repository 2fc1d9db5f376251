// The fatal report as the process writes it: system error line, report line, call-stack table.

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "run/fatal.h"
#include "support/child_process.h"
#include "support/text.h"

namespace quillon {
namespace {

using testing::ChildEnd;
using testing::lines_of;
using testing::run_in_child;

const std::string header =
    "Image              PC                Routine            Line        Source             ";
// Fixed columns two blanks apart: image at offset 0 (17 wide), PC at 19 (16 uppercase hex digits),
// routine at 37 (17 wide), line at 56 (10 wide), source from 68 to the end.
const std::regex table_row("^.{17}  [0-9A-F]{16}  .{17}  .{10}  \\S.*$");

TEST(FatalReport, ReportLineFillsTheTemplateAndEndsWithTheNumber) {
  struct Case {
    Failure failure;
    ReportedFile file;
    int error;
    const char* first_lines;
    int status;
  };
  // An error of 0 gives no system line, so the report line comes first. The last case passes a
  // file, yet its report line names neither unit nor path. An exit status keeps only the low eight
  // bits, so 603 arrives as 603 % 256 = 91.
  const Case cases[] = {
      {Failure::end_of_file, list_directed_read, 0,
       "forrtl: severe (24): end-of-file during read, unit -5, file Internal List-Directed Read\n",
       24},
      {Failure::write_error,
       {11, "/tmp/r.txt"},
       ENOSPC,
       "forrtl: No space left on device\nforrtl: severe (38): error during write, unit 11, file "
       "/tmp/r.txt\n",
       38},
      {Failure::out_of_memory, {}, 0, "forrtl: severe (41): insufficient virtual memory\n", 41},
      {Failure::array_size_overflow,
       {},
       0,
       "forrtl: severe (179): Cannot allocate array - overflow on array size calculation.\n",
       179},
      {Failure::too_many_open_files,
       {11, "/x"},
       EMFILE,
       "forrtl: Too many open files\nforrtl: severe (603): too many open files\n",
       603 % 256},
  };
  for (const Case& c : cases) {
    // fatal_error ends its process, so each case runs in a child.
    ChildEnd ended = run_in_child([&] { fatal_error(c.failure, c.file, c.error); });
    EXPECT_EQ(ended.status, c.status) << number_of(c.failure);
    // Only the opening is compared, because the call-stack table follows it.
    EXPECT_EQ(ended.err.substr(0, std::string(c.first_lines).size()), c.first_lines)
        << number_of(c.failure);
  }
}

TEST(FatalReport, CallStackTableHasItsHeaderAndFixedRows) {
  ChildEnd ended = run_in_child([] { fatal_error(Failure::syntax_error, {10, "/w/gradient"}); });
  std::vector<std::string> lines = lines_of(ended.err);
  // Report line, header and at least one row; with fewer, the indexing below would overrun or the
  // row loop would check nothing.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "forrtl: severe (59): list-directed I/O syntax error, unit 10, file /w/gradient");
  EXPECT_EQ(lines[1], header);
  EXPECT_EQ(lines[1].size(), 87u);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], table_row)) << lines[i];
    EXPECT_EQ(lines[i].substr(37, 17), "Unknown          ") << lines[i];
    // The line column is right-aligned, three blanks before its seven letters, and nothing may
    // follow the source.
    EXPECT_EQ(lines[i].substr(56), "   Unknown  Unknown") << lines[i];
  }
}

}  // namespace
}  // namespace quillon
