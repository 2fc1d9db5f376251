// Coverage builds only (linked with -Wl,--wrap=_exit): the program leaves by _exit, which would
// drop the counts of every run that ends, so they are written first. Standard error is checked by
// the tests, so whatever the counting runtime has to say (a run as a user who may not write the
// counts, a run without a descriptor to spare) goes to /dev/null; a run that cannot even open
// that loses its counts.
//
// In the fault-injection build the plan ends before the counts are written, on either way out
// (this _exit, or the return from main, after which the counting runtime's destructors write
// them: priority 100, run after the 101 below): the runtime's own calls are not the program's
// (tests/fault_injection/wrapped_services.cpp).

#include <fcntl.h>
#include <unistd.h>

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__exit(int status);
[[gnu::weak]] void quillon_fault_plan_ends(void);

[[gnu::destructor(101)]] static void end_fault_plan() {
  if (quillon_fault_plan_ends != nullptr) quillon_fault_plan_ends();
}

[[noreturn]] void __wrap__exit(int status) {
  end_fault_plan();
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0) __real__exit(status);
  dup2(null, STDERR_FILENO);
  close(null);  // the counts need the descriptor more
  __gcov_dump();
  __real__exit(status);
}
}
