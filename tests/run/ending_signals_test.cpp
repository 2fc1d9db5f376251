// Every signal that ends the process, arriving while part of a record is in the results file:
// the file is cut back to its whole records, and the process ends as the signal's own ending
// says (by the signal itself, or with the interruption's report and status 1).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "numtext/grouped_records.h"
#include "run/connection.h"
#include "run/interruptions.h"
#include "support/child_process.h"
#include "support/emulation.h"
#include "support/scratch_dir.h"

namespace quillon {
namespace {

using testing::ScratchDir;

const std::string one_record(60, 'x');

struct Ending {
  int signal = 0;  // the signal that ended the child, if any
  int status = -1;
  std::string file;
};

// In a child process: a results file that holds one whole record and then half of the next, as
// when a write is cut short, with the run's handlers in place; then `body`, which must end it.
Ending end_with_half_a_record(const ScratchDir& dir, const std::function<void()>& body) {
  const std::string path = dir / "r.txt";
  // The interruption reports on standard error are not looked at here.
  const testing::ChildEnd end = testing::run_in_child([&] {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    static Connection results;
    results.unit_number = results_unit;
    results.path = path;
    results.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    register_open_connection(results);
    results.whole_records_end.store(0);
    catch_ending_signals();
    const std::string record = one_record + "\n";
    write_whole_record(results, record.data(), record.size());
    (void)results.begin_record(record.size());
    if (write(results.fd, record.data(), 30) != 30) _exit(250);
    body();
    _exit(251);
  });
  return {end.signal, end.status, dir.read("r.txt").value_or("")};
}

TEST(EndingSignals, EachCutsTheFileBackToWholeRecordsAndEndsAsItsDefaultActionDoes) {
  std::vector<int> signals = {SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT, SIGSYS,  SIGTRAP,
                              SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,    SIGABRT};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  for (int signal : testing::signals_the_emulator_carries(signals)) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    Ending ending = end_with_half_a_record(dir, [signal] { raise(signal); });
    EXPECT_EQ(ending.signal, signal);
    EXPECT_EQ(ending.file, one_record + "\n");
  }
}

TEST(EndingSignals, TheInterruptionsCutBackTooAndKeepTheirEndings) {
  struct Case {
    int signal;
    int ended_by;  // 0: exit status 1
  };
  for (Case c : {Case{SIGINT, 0}, Case{SIGTERM, 0}, Case{SIGQUIT, SIGABRT}}) {
    SCOPED_TRACE(strsignal(c.signal));
    ScratchDir dir;
    Ending ending = end_with_half_a_record(dir, [c] { raise(c.signal); });
    EXPECT_EQ(ending.signal, c.ended_by);
    EXPECT_EQ(ending.status, c.ended_by == 0 ? 1 : -1);
    EXPECT_EQ(ending.file, one_record + "\n");
  }
}

// Far deeper than any stack: 512 bytes a call.
[[gnu::noinline]] int recurse(long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return recurse(depth - 1) + frame[0];
}

TEST(EndingSignals, AFaultAndAStackOverflowAreCaughtToo) {
  {
    SCOPED_TRACE("a store to a page that may not be written");
    ScratchDir dir;
    Ending ending = end_with_half_a_record(dir, [] {
      void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile char*>(page) = 1;
    });
    EXPECT_EQ(ending.signal, SIGSEGV);
    EXPECT_EQ(ending.file, one_record + "\n");
  }
  {
    SCOPED_TRACE("a stack overflow");
    ScratchDir dir;
    Ending ending = end_with_half_a_record(dir, [] {
      const rlimit small_stack{1 << 20, 1 << 20};
      setrlimit(RLIMIT_STACK, &small_stack);
      (void)recurse(1L << 40);
    });
    EXPECT_EQ(ending.signal, SIGSEGV);
    EXPECT_EQ(ending.file, one_record + "\n");
  }
}

}  // namespace
}  // namespace quillon
