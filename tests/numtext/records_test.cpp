// Records of an input file: line feeds, carriage returns, the byte 26, blocks and long records.

#include "numtext/records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/emulation.h"
#include "support/input_file.h"
#include "support/sanitizers.h"
#include "support/scratch_dir.h"

namespace quillon {
namespace {

using namespace std::string_literals;

using testing::InputFile;
using testing::Source;

std::vector<std::string> all_records(const Connection& connection) {
  RecordReader reader(connection);
  std::vector<std::string> records;
  while (std::optional<std::string_view> record = reader.next_record())
    records.emplace_back(*record);
  // The end, once met, stays.
  EXPECT_FALSE(reader.next_record().has_value());
  return records;
}

class Records : public ::testing::TestWithParam<Source> {};

TEST_P(Records, LineEndsCarriageReturnsAndTheEndOfFileByte) {
  struct Case {
    std::string bytes;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nbc\n", {"a", "bc"}},
      {"a\nbc", {"a", "bc"}},  // a final line without a line feed
      {"\n\n", {"", ""}},
      {"a\r\nbc\r\n", {"a", "bc"}},
      {"a\r\r\n", {"a\r"}},  // only one carriage return goes
      {"\r\n\r", {"", ""}},
      {"a\rb\n\r\r", {"a\rb", "\r"}},
      {"a\0b\xff\n"s, {"a\0b\xff"s}},
      {"a\n\x1a\nb\n", {"a"}},  // the byte 26 record is the end, whatever follows
      {"a\n\x1a\r\nb\n", {"a"}},
      {"a\n\x1a", {"a"}},
      {"\x1a\x1a\nb\n", {"\x1a\x1a", "b"}},
      {"x\x1a\n\x1a"
       "b",
       {"x\x1a",
        "\x1a"
        "b"}},
  };
  for (const Case& c : cases) {
    InputFile file(c.bytes, GetParam());
    EXPECT_EQ(all_records(file.connection()), c.records) << ::testing::PrintToString(c.bytes);
  }
}

// Records of every length around the block size and a record of a million characters, with
// both line ends, a record split at every kind of boundary somewhere in the file.
TEST_P(Records, RecordsOfAnyLengthAcrossBlocks) {
  std::vector<std::string> records;
  std::string bytes;
  const std::size_t block = RecordReader::block_size;
  const std::size_t lengths[] = {
      0,         1, block - 2, block - 1, block, block + 1, 3,
      2 * block, 7, block / 2, 1000000,   5,     block - 1, 4 * block + 3};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    std::string record(lengths[i], static_cast<char>('a' + i));
    if (!record.empty()) record.back() = '#';
    records.push_back(record);
    bytes += record + (i % 3 == 0 ? "\r\n" : "\n");
  }
  bytes += "last";
  records.push_back("last");
  InputFile file(bytes, GetParam());
  EXPECT_EQ(all_records(file.connection()), records);
}

// buffered() holds what follows the record just given, as far as it has been read; passing over
// whole records in it leaves the reader at the record after them. Records around the block size,
// so that buffered() ends at every kind of point, taken one by one or passed over in runs.
TEST_P(Records, BufferedBytesFollowTheRecordAndCanBePassedOver) {
  struct Line {
    std::string record;
    const char* end;
  };
  const std::size_t block = RecordReader::block_size;
  std::vector<Line> lines;
  for (std::size_t length : {5u, 0u, 7u, 1u, 9u, 3u, 0u, 12u}) {
    lines.push_back({std::string(length, 'x'), "\n"});
  }
  for (std::size_t length : {block - 2, block - 1, block, block / 16, 2 * block + 3, block / 8}) {
    lines.push_back({std::string(length, 'y'), lines.size() % 2 == 0 ? "\r\n" : "\n"});
  }
  lines.push_back({"\x1a", "\r\n"});
  lines.push_back({"after the end", "\n"});
  std::string bytes;
  for (const Line& line : lines) bytes += line.record + line.end;
  InputFile file(bytes, GetParam());
  RecordReader reader(file.connection());
  std::size_t next = 0;    // the line the reader gives next
  std::size_t offset = 0;  // where it starts in the file
  for (std::size_t step = 0;; ++step) {
    std::optional<std::string_view> record = reader.next_record();
    if (!record) break;
    ASSERT_LT(next, lines.size());
    EXPECT_EQ(*record, lines[next].record) << "line " << next;
    offset += lines[next].record.size() + std::strlen(lines[next].end);
    ++next;
    const std::string_view buffered = reader.buffered();
    EXPECT_EQ(buffered, std::string_view(bytes).substr(offset, buffered.size())) << "line " << next;
    // Up to two more lines, those that buffered() holds whole, before the byte 26.
    std::size_t passed = 0;
    for (std::size_t pass = step % 3; pass > 0 && lines[next].record != "\x1a"; --pass) {
      const std::size_t length = lines[next].record.size() + std::strlen(lines[next].end);
      if (passed + length > buffered.size()) break;
      passed += length;
      ++next;
    }
    reader.pass_to(buffered.data() + passed);
    offset += passed;
  }
  EXPECT_EQ(lines[next].record, "\x1a");
  EXPECT_TRUE(reader.buffered().empty());
}

INSTANTIATE_TEST_SUITE_P(AllSources, Records,
                         ::testing::Values(Source::memory, Source::disk, Source::pipe));

TEST(Records, StartAtTheDescriptorsPosition) {
  InputFile file("skipped\nfirst\n", Source::memory);
  ::lseek(file.connection().fd, 8, SEEK_SET);
  EXPECT_EQ(all_records(file.connection()), std::vector<std::string>{"first"});
}

void ignore_signal(int) {}

TEST(Records, AnInterruptedReadIsMadeAgain) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the blocked read returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // The writer thread is started with the alarm blocked, so the alarm interrupts the reader.
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::write(fd, "late\n", 5), 5);
    ::close(fd);
  });
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  itimerval timer{};
  timer.it_value.tv_usec = 20000;
  setitimer(ITIMER_REAL, &timer, nullptr);

  Connection connection{input_unit, "pipe", fds[0], true};
  EXPECT_EQ(all_records(connection), std::vector<std::string>{"late"});
  writer.join();
  ::close(fds[0]);
  sigaction(SIGALRM, &previous, nullptr);
}

TEST(RecordsDeathTest, AFailedReadIs39WithItsSystemError) {
  testing::ScratchDir dir;
  Connection connection{input_unit, dir.path(), ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY),
                        true};
  ASSERT_GE(connection.fd, 0);
  EXPECT_EXIT(
      {
        RecordReader reader(connection);
        reader.next_record();
      },
      ::testing::ExitedWithCode(39),
      "^forrtl: Is a directory\nforrtl: severe \\(39\\): error during read, unit 10, file " +
          dir.path() + "\n");
  ::close(connection.fd);
}

// Leaves the process 64 MiB of address space beyond what it uses, then reads one record.
void read_with_little_memory(const Connection& connection) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
  RecordReader reader(connection);
  reader.next_record();
}

// A record that keeps growing (a sparse file of zeros with no line feed): the buffer cannot
// double any more.
TEST(RecordsDeathTest, NoMemoryForALongerRecordIs98) {
#if defined(QUILLON_UNDER_ASAN)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  if (quillon::testing::under_emulation) GTEST_SKIP() << quillon::testing::no_address_space_limit;
  Connection connection{input_unit, "/memory/hessian", memfd_create("hessian", 0), true};
  ASSERT_EQ(::ftruncate(connection.fd, off_t{1} << 32), 0);
  EXPECT_EXIT(
      read_with_little_memory(connection), ::testing::ExitedWithCode(98),
      "^forrtl: severe \\(98\\): cannot allocate memory for the file buffer - out of memory, "
      "unit 10, file /memory/hessian\n");
  ::close(connection.fd);
}

}  // namespace
}  // namespace quillon
