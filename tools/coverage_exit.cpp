// Coverage builds only (linked with -Wl,--wrap=_exit): the program leaves by _exit, which would
// drop the counts of every run that ends, so they are written first. A run whose user may not
// write the counts (a test run as another user) loses them quietly: its standard error is checked.

#include <fcntl.h>
#include <unistd.h>

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);

[[noreturn]] void __wrap__exit(int status) {
  int saved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
  __gcov_dump();
  if (saved >= 0) dup2(saved, STDERR_FILENO);
  __real__exit(status);
}
}
