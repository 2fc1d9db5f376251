#pragma once
// A file in memory holding the fuzz input, read through a descriptor like any input file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillon_fuzz {

// One descriptor for the whole fuzzing run, refilled for each input.
inline int memory_file(std::string_view contents) {
  static int fd = memfd_create("quillon-fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) {
    std::perror("memory file");
    std::abort();
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n =
        pwrite(fd, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      std::perror("memory file");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace quillon_fuzz
