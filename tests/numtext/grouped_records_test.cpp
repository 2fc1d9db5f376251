// Output lists cut into records, each record reaching the file as one write the moment it ends.

#include "numtext/grouped_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "support/temp_results_file.h"

namespace quillon {
namespace {

using GroupedRecordsFile = TempResultsFile;

// The field of the value i, for i = 1 ... 7.
const char* const field[] = {nullptr,
                             "  0.100000000000D+01",
                             "  0.200000000000D+01",
                             "  0.300000000000D+01",
                             "  0.400000000000D+01",
                             "  0.500000000000D+01",
                             "  0.600000000000D+01",
                             "  0.700000000000D+01"};

// "123|45": a record holding the fields of 1, 2 and 3, then one holding those of 4 and 5.
std::string records(const std::string& layout) {
  std::string text;
  for (char c : layout) text += c == '|' ? "\n" : field[c - '0'];
  return text + "\n";
}

// The width of a record is part of the writer's type: one to four fields, and no other.
template <int fields>
concept WriterExists = requires {
  typename GroupedRecordWriter<fields>;
};
static_assert(WriterExists<1> && WriterExists<4> && !WriterExists<0> && !WriterExists<5>);

TEST_F(GroupedRecordsFile, ListsAreCutIntoRecordsOfRFields) {
  using ListWriter = void (*)(const Connection&, std::span<const double>);
  struct Case {
    std::vector<double> values;
    ListWriter write;
    const char* layout;
  };
  const Case cases[] = {
      {{}, write_grouped_records<3>, ""},
      {{1}, write_grouped_records<3>, "1"},
      {{1, 2, 3}, write_grouped_records<3>, "123"},
      {{1, 2, 3, 4, 5}, write_grouped_records<4>, "1234|5"},
      {{1, 2, 3, 4, 5, 6}, write_grouped_records<3>, "123|456"},
      {{1, 2, 3, 4, 5, 6, 7}, write_grouped_records<3>, "123|456|7"},
      {{1, 2, 3}, write_grouped_records<2>, "12|3"},
      {{1, 2}, write_grouped_records<1>, "1|2"},
  };
  std::string expected;
  for (const Case& c : cases) {
    c.write(results_, c.values);
    expected += records(c.layout);
    EXPECT_EQ(contents(), expected) << c.layout;  // already in the file when the call returns
  }
}

TEST_F(GroupedRecordsFile, RowPiecesAreOneListWithFieldsCountedAcrossThem) {
  const std::vector<double> rows[] = {{1}, {2, 3}, {}, {4, 5, 6}, {7}};
  GroupedRecordWriter<3> list(results_);
  for (const auto& row : rows) list.put(row);
  list.finish();
  EXPECT_EQ(contents(), records("123|456|7"));
}

// A packet socket keeps every write apart, so the reader sees the records as they were written.
TEST(GroupedRecords, EachRecordIsOneWriteMadeWhenItsLineFeedIsPlaced) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  Connection results{results_unit, "packets", ends[0], false};
  auto next_write = [&] {
    pollfd ready{ends[1], POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return std::string("(nothing written)");
    char packet[256];
    const ssize_t n = recv(ends[1], packet, sizeof packet, 0);
    return std::string(packet, static_cast<std::size_t>(n));
  };

  GroupedRecordWriter<4> list(results);
  list.put(std::vector<double>{1, 2, 3});
  EXPECT_EQ(next_write(), "(nothing written)");
  list.put(std::vector<double>{4, 5});
  EXPECT_EQ(next_write(), records("1234"));  // full, sent before the list ends
  EXPECT_EQ(next_write(), "(nothing written)");
  list.finish();
  EXPECT_EQ(next_write(), records("5"));
  EXPECT_EQ(next_write(), "(nothing written)");
  close(ends[0]);
  close(ends[1]);
}

using GroupedRecordsDeathTest = GroupedRecordsFile;

TEST_F(GroupedRecordsDeathTest, FailedWriteIsFailure38WithTheSystemsText) {
  Connection full{results_unit, "/dev/full", open("/dev/full", O_WRONLY), false};
  ASSERT_GE(full.fd, 0);
  EXPECT_EXIT(write_grouped_records<3>(full, std::vector<double>{1, 2}),
              ::testing::ExitedWithCode(38),
              "No space left on device.*error during write, unit 11, file /dev/full");
  close(full.fd);
}

TEST_F(GroupedRecordsDeathTest, WriteToReadOnlyConnectionIsFailure47BeforeAnyByte) {
  // As the opener leaves a results file that may not be written: open for reading only.
  close(results_.fd);
  results_.fd = open(results_.path.c_str(), O_RDONLY);
  ASSERT_GE(results_.fd, 0);
  results_.read_only = true;
  EXPECT_EXIT(write_grouped_records<3>(results_, std::vector<double>{1}),
              ::testing::ExitedWithCode(47),
              "write to READONLY file, unit 11, file " + results_.path);
  EXPECT_EQ(contents(), "");
}

}  // namespace
}  // namespace quillon
