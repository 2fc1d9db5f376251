/*
 * Puts a test's bytes behind a descriptor of the chosen kind and reads them through one record
 * reader. A pipe holds a limited amount, so a second thread feeds it while the test reads; the
 * other kinds are filled before the constructor returns. The destructor drops the reader before
 * closing the descriptor it reads from.
 */
#include "support/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace quillon::testing {

namespace {

// Writes `bytes` into `fd` in small, uneven pieces, so that records straddle many reads, and
// closes it.
void feed(const std::string& bytes, int fd) {
  for (std::size_t done = 0; done < bytes.size();) {
    // With every write taken whole, the pieces grow as 1000, 2000, 4000, 8000, then 1000 + 15000 %
    // 7777 = 8223; the last is whatever remains.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1000 + done % 7777);
    const ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

InputFile::InputFile(const std::string& bytes, Source source, const std::string& name) {
  connection_.unit_number = input_unit;
  switch (source) {
    case Source::memory:
      connection_.path = "/memory/" + name;
      connection_.fd = memfd_create(name.c_str(), 0);
      // Writing leaves the offset at the end, so it is moved back for the reader, which starts at
      // the descriptor's position.
      EXPECT_EQ(::write(connection_.fd, bytes.data(), bytes.size()),
                static_cast<ssize_t>(bytes.size()));
      ::lseek(connection_.fd, 0, SEEK_SET);
      break;
    case Source::disk:
      dir_.emplace();
      dir_->write(name, bytes);
      connection_.path = *dir_ / name;
      connection_.fd = ::open(connection_.path.c_str(), O_RDONLY);
      break;
    case Source::pipe: {
      int fds[2] = {-1, -1};
      EXPECT_EQ(::pipe(fds), 0);
      connection_.path = "pipe";
      connection_.fd = fds[0];
      writer_ = std::thread(feed, bytes, fds[1]);
      break;
    }
  }
  EXPECT_GE(connection_.fd, 0);
}

InputFile::~InputFile() {
  reader_.reset();
  ::close(connection_.fd);
  if (writer_.joinable()) writer_.join();
}

RecordReader& InputFile::reader() {
  if (!reader_) reader_.emplace(connection_);
  return *reader_;
}

std::optional<std::string> InputFile::next_record() {
  const std::optional<std::string_view> record = reader().next_record();
  return record ? std::optional<std::string>(*record) : std::nullopt;
}

}  // namespace quillon::testing
