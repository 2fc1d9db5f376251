#pragma once
// What a report on standard error must look like, and where the rows of its call-stack table
// point in the built program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/emulation.h"

namespace quillon::testing {

inline const std::string table_header =
    "Image              PC                Routine            Line        Source             ";

// The routine of a table's outermost row: the process entry, which calls the C library's start.
// On 64-bit POWER the entry branches to the C library's start instead of calling it, which is then
// the outermost routine.
#if defined(__powerpc64__)
inline constexpr const char* outermost_routine = "__libc_start_main";
#else
inline constexpr const char* outermost_routine = "_start";
#endif

struct TableRow {
  std::string image;  // the image field without its filling blanks
  std::uint64_t pc = 0;
};

// Checks that `err` is exactly `head` (the system error line when there is one, then the report
// line) followed by the table header and at least one row of the fixed layout, with routine, line
// and source "Unknown". Returns the rows.
std::vector<TableRow> expect_report(const std::string& err, const std::string& head);

// The code of the built quillon binary, read from its file: the functions of its symbol table
// and its instruction bytes.
class ProgramCode {
 public:
  ProgramCode();

  // Works out where the run that printed `rows` had the program loaded, from the outermost row of
  // the program's own image (the process entry). False when the rows do not allow it.
  bool locate(const std::vector<TableRow>& rows);

  // The (mangled) name of the function holding run-time address `address`; empty when none does.
  std::string function_at(std::uint64_t address) const;

  // Whether run-time address `address` lies in the stubs through which the program calls into
  // shared libraries (.plt and its kin). No function symbol covers them, and a stub jumps rather
  // than calls, so such an address is never a return address: only the point where a signal
  // interrupted the program can lie there.
  bool in_call_stub(std::uint64_t address) const;
  // The same before the load address is known: the address lies as far into a page as a stub
  // does, for some page-aligned load address (exact while each stub section is within a page).
  bool in_call_stub_at_some_base(std::uint64_t address) const;

  // Link-time addresses, for building rows that check this checker: the start of function `name`,
  // and the start of the first call stub section.
  std::optional<std::uint64_t> function_start(const std::string& name) const;
  std::optional<std::uint64_t> first_call_stub() const;
  bool position_independent() const { return position_independent_; }

  // When the instruction that ends just before run-time address `return_address` is a direct call,
  // the name of the function it calls.
  std::optional<std::string> called_before(std::uint64_t return_address) const;

 private:
  struct Function {
    std::uint64_t low;
    std::uint64_t high;
    std::string name;
  };
  struct Segment {
    std::uint64_t vaddr;
    std::uint64_t size;
    std::uint64_t offset;
  };
  std::string bytes_;
  std::vector<Function> functions_;
  std::vector<Function> call_stubs_;  // one per stub section, named after it
  std::vector<Segment> segments_;
  bool position_independent_ = false;
  std::uint64_t base_ = 0;
  const Function* find(std::uint64_t vaddr) const;
};

// Names of the routines that build a report; none of them may appear as a row.
bool builds_report(const std::string& function);

// For a fatal report: every row of the program's own image lies in one of its functions, none
// in a routine that builds the report, and the first row is the return address of the call to
// fatal_error (the routine that found the failure is the innermost row).
void expect_rows_from_failing_routine(const std::vector<TableRow>& rows);

// For a signal report: every row of the program's own image lies in one of its functions and
// none in a routine that builds the report.
void expect_rows_without_report_builders(const std::vector<TableRow>& rows);

// Whether the stack walk of a signal report could not pass the signal frame, which the unwinder
// knows by the instructions of the kernel's signal-return routine (in the vDSO on 64-bit POWER:
// restore the stack pointer, load the call number, system call). qemu-user 7.2 gives a 64-bit
// POWER program no vDSO and returns from a handler through a routine of its own, without the
// first of those instructions: the walk ends there, at the handler's return address, and the
// table of the report, which leaves out the handler and its return path, has no rows. The report
// checks then take the header alone as the table, name each such report on standard output
// with the reason, and count them in the test's properties.
bool signal_frame_unseen(const std::vector<TableRow>& rows);
inline constexpr const char* signal_frame_unseen_reason =
    "qemu-user returns this 64-bit POWER program from a signal handler through a routine the "
    "unwinder cannot pass, so the signal report's call-stack table has no rows";
#if defined(__powerpc64__)
inline constexpr bool signal_walk_unreliable = under_emulation;
#else
inline constexpr bool signal_walk_unreliable = false;
#endif

// The image the C library's code is in: its shared library, or, in a static link, the program.
std::string c_library_image();

// For a signal report: the (mangled) name of the program's function that holds row `i` (the
// interrupted instruction for row 0, a return address for the others); empty when the row is not
// of the program's image, lies in no function, or the rows cannot be placed.
std::string function_of_signal_row(const std::vector<TableRow>& rows, std::size_t i);

// `part` is `full` cut after one of its records (or empty).
bool is_whole_record_prefix(const std::string& part, const std::string& full);

}  // namespace quillon::testing
