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

#include "results_layout.h"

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

// `count` records of `size` bytes, one write call each.
void write_records(int fd, const char* path, std::int64_t count, std::int64_t size) {
  static const char record[] =
      "  0.000000000000D+00  0.000000000000D+00  0.000000000000D+00  0.000000000000D+00\n";
  const char* text = record + (sizeof record - 1 - static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < count; ++i) {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(size)) {
      ssize_t n = ::write(fd, text + done, static_cast<std::size_t>(size) - done);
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
  const quillon::bench::WritePattern pattern = quillon::bench::full_run_pattern(natom);
  std::unique_ptr<char[]> block(new char[block_size]);

  int fd = ::open(out, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) die("cannot open", out, errno);
  if (::ftruncate(fd, 0) != 0) die("cannot cut", out, errno);

  read_to_end("xtbout", block.get());
  write_records(fd, out, 1, quillon::bench::energy_record_bytes);
  read_to_end("gradient", block.get());
  write_records(fd, out, pattern.gradient_records, quillon::bench::record_bytes);
  write_records(fd, out, pattern.polar_records, quillon::bench::record_bytes);
  write_records(fd, out, pattern.ddip_records, quillon::bench::record_bytes);
  read_to_end("hessian", block.get());
  write_records(fd, out, pattern.triangle_records, quillon::bench::record_bytes);

  if (::close(fd) != 0) die("cannot close", out, errno);
  return 0;
}
