// Coverage builds only (linked with -Wl,--wrap=_exit): the program leaves by _exit, which would
// drop the counts of every run that ends, so they are written first. Standard error is checked by
// the tests, so whatever the counting runtime has to say (a run as a user who may not write the
// counts, a run without a descriptor to spare) goes to /dev/null; a run that cannot even open
// that loses its counts.

#include <fcntl.h>
#include <unistd.h>

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);

[[noreturn]] void __wrap__exit(int status) {
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0) __real__exit(status);
  dup2(null, STDERR_FILENO);
  close(null);  // the counts need the descriptor more
  __gcov_dump();
  __real__exit(status);
}
}
