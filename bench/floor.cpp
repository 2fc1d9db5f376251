// quillon_floor OUTPATH NATOM
//
// The input/output floor of a full run (NORDER = 2) in the working directory: reads "xtbout",
// "gradient" and "hessian" to their ends in 1 MiB blocks and issues exactly the write calls of
// quillon's run, with the same byte counts, on a results file opened the same way (read-write,
// created with 0666 less the mask, cut to length 0). Nothing is parsed and nothing is formatted:
// what quillon spends beyond this program's time is the cost of its own work.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "write_pattern.h"

namespace {

[[noreturn]] void die(const char* what, const char* path, int error) {
  std::fprintf(stderr, "quillon_floor: %s %s: %s\n", what, path, std::strerror(error));
  std::exit(1);
}

constexpr std::size_t block_size = std::size_t{1} << 20;

void read_to_end(const char* path, char* block) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) die("cannot open", path, errno);
  for (;;) {
    ssize_t n = ::read(fd, block, block_size);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) die("cannot read", path, errno);
  }
  if (::close(fd) != 0) die("cannot close", path, errno);
}

// The records of `list`, one write call each, as many bytes as the program's: all but the last
// of `list.fields` fields, the last of the rest (a lone line feed for an empty list).
void write_list(int fd, const char* path, const quillon::bench::OutputList& list) {
  std::string record(static_cast<std::size_t>(list.fields) * quillon::field_width, ' ');
  record += '\n';
  std::int64_t left = list.values;
  for (std::int64_t i = 0; i < list.records(); ++i) {
    const std::int64_t fields = left < list.fields ? left : list.fields;
    left -= fields;
    const std::size_t size = static_cast<std::size_t>(fields) * quillon::field_width + 1;
    const char* text = record.data() + (record.size() - size);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd, text + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("cannot write", path, errno);
      done += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t natom = 0;
  if (argc == 3) {
    const char* end = argv[2] + std::strlen(argv[2]);
    auto [p, error] = std::from_chars(argv[2], end, natom);
    if (error != std::errc() || p != end) natom = 0;
  }
  if (natom < 1) {
    std::fprintf(stderr, "usage: quillon_floor OUTPATH NATOM   (NATOM >= 1)\n");
    return 2;
  }
  const char* out = argv[1];
  const std::vector<quillon::bench::OutputList> lists = quillon::bench::full_run_lists(natom);
  std::unique_ptr<char[]> block(new char[block_size]);

  int fd = ::open(out, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) die("cannot open", out, errno);
  if (::ftruncate(fd, 0) != 0) die("cannot cut", out, errno);

  // As the stages write them: the energy record after the log, the gradient records after the
  // gradient file, the zero blocks before the Hessian file is read and the triangle after it.
  read_to_end("xtbout", block.get());
  write_list(fd, out, lists.front());
  read_to_end("gradient", block.get());
  for (std::size_t i = 1; i + 1 < lists.size(); ++i) write_list(fd, out, lists[i]);
  read_to_end("hessian", block.get());
  write_list(fd, out, lists.back());

  if (::close(fd) != 0) die("cannot close", out, errno);
  return 0;
}
