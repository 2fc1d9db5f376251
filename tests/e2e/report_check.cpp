/*
 * Splits the call-stack table of a report into rows and checks where their addresses fall in the
 * built program. expect_report tests the fixed text layout and returns the image and PC of each
 * well-formed row. The row checks then pass those rows to a ProgramCode, which holds the
 * functions, call stubs and loadable segments read from the ELF file. Its locate must succeed on a
 * table's rows before run-time addresses from that table are looked up, because it sets the load
 * address that the lookups subtract. One ProgramCode is shared by the free functions here, so each
 * of them locates its own rows first.
 */
#include "e2e/report_check.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iostream>

#include "e2e/harness.h"
#include "support/bytes.h"
#include "support/emulation.h"
#include "support/text.h"

namespace quillon::testing {
namespace {

constexpr const char* program_image = "quillon";

// The fields of a table row: image (17), PC (16 upper-case hex digits), routine (17), line (10),
// source (the rest), two blanks between each.
struct RowFields {
  // The fields keep their filling blanks, so the caller can compare them at full width.
  std::string image, pc, routine, line, source;
};

// Returns nothing when a line breaks the layout. The fields start at columns 0, 19, 37, 56 and 68,
// so the shortest valid line has 69 characters, one of them for the source. The length test comes
// first because the later code indexes and compares at those columns.
std::optional<RowFields> split_row(const std::string& line) {
  constexpr std::size_t widths[] = {17, 16, 17, 10};
  if (line.size() < 17 + 16 + 17 + 10 + 4 * 2 + 1) return std::nullopt;
  std::string parts[5];
  std::size_t at = 0;
  for (int f = 0; f < 4; ++f) {
    parts[f] = line.substr(at, widths[f]);
    at += widths[f];
    if (line.compare(at, 2, "  ") != 0) return std::nullopt;
    at += 2;
  }
  parts[4] = line.substr(at);
  // Image, routine and source start at their column's left edge. The line field is filled from the
  // left, as in "   Unknown", so it is not tested here.
  if (parts[0][0] == ' ' || parts[2][0] == ' ' || parts[4][0] == ' ') return std::nullopt;
  for (char c : parts[1]) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return std::nullopt;
  }
  return RowFields{parts[0], parts[1], parts[2], parts[3], parts[4]};
}

// The report line of an interruption signal (the lines above it, if any, are not looked at).
bool is_signal_report(const std::string& head) {
  for (const char* ending : {"(SIGINT)\n", "(SIGTERM)\n", "(SIGQUIT)\n"}) {
    if (head.ends_with(ending)) return true;
  }
  return false;
}

// The count starts again at 1 when the running test differs from the one of the last call.
// RecordProperty replaces an earlier value under the same key, so the test ends with its highest
// count.
void note_signal_table_without_rows(const std::string& head) {
  static const ::testing::TestInfo* test = nullptr;
  static int count = 0;  // in this test
  const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
  count = current == test ? count + 1 : 1;
  test = current;
  // Drops the line feed that ends the head; is_signal_report has already made sure there is one.
  std::cout << "[ LEFT OUT ] the call-stack rows of the report " << head.substr(0, head.size() - 1)
            << ": " << signal_frame_unseen_reason << "\n";
  ::testing::Test::RecordProperty("signal_tables_without_rows", count);
}

}  // namespace

std::vector<TableRow> expect_report(const std::string& err, const std::string& head) {
  std::vector<TableRow> rows;
  EXPECT_TRUE(err.starts_with(head)) << "standard error:\n"
                                     << err << "expected to start with:\n"
                                     << head;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  // The expectations above do not stop the function, so this return keeps substr from cutting at a
  // place that has nothing to do with the head.
  if (!err.starts_with(head)) return rows;
  std::vector<std::string> lines = lines_of(err.substr(head.size()));
  if (lines.size() == 1 && signal_walk_unreliable && is_signal_report(head)) {
    EXPECT_EQ(lines[0], table_header);
    note_signal_table_without_rows(head);
    return rows;
  }
  EXPECT_GE(lines.size(), 2u) << "a header and at least one row:\n" << err;
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], table_header);
  // 17 + 16 + 17 + 10 for the first four fields, 8 blanks between the fields, and 19 for the
  // source heading.
  EXPECT_EQ(lines[0].size(), 87u);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::optional<RowFields> fields = split_row(line);
    if (!fields) {
      ADD_FAILURE() << "row " << i << " breaks the layout: \"" << line << "\"";
      // A malformed row is reported and left out, so later rows move up in the returned vector.
      continue;
    }
    TableRow row;
    // The search finds a character in every case, because split_row refuses an image that starts
    // with a blank.
    row.image = fields->image.substr(0, fields->image.find_last_not_of(' ') + 1);
    // Sixteen checked hex digits fill 64 bits exactly, so the conversion can neither fail nor
    // overflow.
    row.pc = std::stoull(fields->pc, nullptr, 16);
    // The program's own routines are never named; a system library's may be.
    if (row.image == program_image) {
      EXPECT_EQ(fields->routine, "Unknown          ") << line;
    }
    EXPECT_EQ(fields->line, "   Unknown") << line;
    EXPECT_EQ(fields->source, "Unknown") << line;
    rows.push_back(row);
  }
  return rows;
}

ProgramCode::ProgramCode() {
  bytes_ = file_contents(quillon_binary()).value_or("");
  auto header = read_at<Elf64_Ehdr>(bytes_, 0);
  if (bytes_.size() < sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << "cannot read the program image " << quillon_binary();
    return;
  }
  position_independent_ = header.e_type == ET_DYN;
  for (int i = 0; i < header.e_phnum; ++i) {
    auto segment = read_at<Elf64_Phdr>(
        bytes_, header.e_phoff + std::uint64_t{header.e_phentsize} * static_cast<std::uint64_t>(i));
    // The size kept is the one in the file, not in memory: called_before uses these ranges to
    // index bytes_.
    if (segment.p_type == PT_LOAD)
      segments_.push_back({segment.p_vaddr, segment.p_filesz, segment.p_offset});
  }

  // The sections, the symbol table among them, come from the file that keeps the symbols: the
  // program itself, or the file its stripping left beside it (same addresses, same sections).
  std::string kept;
  if (quillon_symbols() != quillon_binary()) {
    kept = file_contents(quillon_symbols()).value_or("");
    // From here on header describes the symbols file, and section_header, which captures it by
    // reference, follows that file's section table. The segments were taken from the program's own
    // header before this.
    header = read_at<Elf64_Ehdr>(kept, 0);
    if (kept.size() < sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
      ADD_FAILURE() << "cannot read the program's symbols " << quillon_symbols();
      return;
    }
  }
  const std::string& with_symbols = kept.empty() ? bytes_ : kept;
  auto section_header = [&](std::uint64_t index) {
    return read_at<Elf64_Shdr>(with_symbols,
                               header.e_shoff + std::uint64_t{header.e_shentsize} * index);
  };
  const auto section_names = section_header(header.e_shstrndx);
  for (int i = 0; i < header.e_shnum; ++i) {
    auto section = section_header(static_cast<std::uint64_t>(i));
    const std::uint64_t name_at = section_names.sh_offset + section.sh_name;
    const std::string name =
        name_at < with_symbols.size() ? std::string(with_symbols.data() + name_at) : std::string();
    // The flag keeps out a .plt that holds addresses instead of instructions.
    if ((section.sh_flags & SHF_EXECINSTR) != 0 && (name == ".plt" || name.starts_with(".plt."))) {
      call_stubs_.push_back({section.sh_addr, section.sh_addr + section.sh_size, name});
    }
    if (section.sh_type != SHT_SYMTAB) continue;
    auto names = section_header(section.sh_link);
    for (std::uint64_t at = section.sh_offset;
         at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Sym)) {
      auto symbol = read_at<Elf64_Sym>(with_symbols, at);
      // A function symbol with value 0 is one the program only refers to and does not define.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
      std::uint64_t symbol_name_at = names.sh_offset + symbol.st_name;
      if (symbol_name_at >= with_symbols.size()) continue;
      // The upper bound is exclusive. A symbol of size 0 gives an empty range: find never returns
      // it, but function_start can still find it by name.
      functions_.push_back({symbol.st_value, symbol.st_value + symbol.st_size,
                            with_symbols.data() + symbol_name_at});
    }
  }
  EXPECT_FALSE(functions_.empty()) << "the program image has no symbol table";
}

// Takes a link-time address. When several names cover it, the first in symbol-table order wins.
const ProgramCode::Function* ProgramCode::find(std::uint64_t vaddr) const {
  for (const Function& function : functions_) {
    if (vaddr >= function.low && vaddr < function.high) return &function;
  }
  return nullptr;
}

bool ProgramCode::locate(const std::vector<TableRow>& rows) {
  const TableRow* outermost = nullptr;
  for (const TableRow& row : rows) {
    // Rows run from innermost to outermost, so the last match is the one wanted.
    if (row.image == program_image) outermost = &row;
  }
  const Function* entry = nullptr;
  for (const Function& function : functions_) {
    if (function.name == outermost_routine) entry = &function;
  }
  if (outermost == nullptr || entry == nullptr) return false;
  base_ = 0;
  if (position_independent_) {
    // Keeps the unsigned subtraction below from wrapping around.
    if (outermost->pc - 1 < entry->low) return false;
    // The load address is page-aligned and the outermost routine is far shorter than a page.
    base_ = (outermost->pc - 1 - entry->low) & ~std::uint64_t{0xFFF};
  }
  // By address: another name may stand for the same routine.
  const std::uint64_t at = outermost->pc - 1 - base_;
  // With the entry at 0x1100 and a PC of 0x555555555126, the difference 0x555555554025 is masked
  // to base 0x555555554000, and the address tested is 0x1125. A false result can leave base_
  // holding a rejected guess.
  return at >= entry->low && at < entry->high;
}

std::string ProgramCode::function_at(std::uint64_t address) const {
  const Function* function = find(address - base_);
  return function != nullptr ? function->name : std::string();
}

bool ProgramCode::in_call_stub(std::uint64_t address) const {
  for (const Function& stubs : call_stubs_) {
    if (address - base_ >= stubs.low && address - base_ < stubs.high) return true;
  }
  return false;
}

bool ProgramCode::in_call_stub_at_some_base(std::uint64_t address) const {
  for (const Function& stubs : call_stubs_) {
    // For a stub section at 0x1020 and address 0x555555555030, the base comes out as
    // 0x555555554000 and the address as 0x1030. base_ is neither read nor changed.
    const std::uint64_t base =
        position_independent_ ? (address - stubs.low) & ~std::uint64_t{0xFFF} : 0;
    if (address - base >= stubs.low && address - base < stubs.high) return true;
  }
  return false;
}

std::optional<std::uint64_t> ProgramCode::function_start(const std::string& name) const {
  for (const Function& function : functions_) {
    if (function.name == name) return function.low;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ProgramCode::first_call_stub() const {
  if (call_stubs_.empty()) return std::nullopt;
  return call_stubs_.front().low;
}

// Nothing means that no direct call was recognised; an empty string means that there is one, but
// its target lies in no known function. Other architectures get nothing.
std::optional<std::string> ProgramCode::called_before(std::uint64_t return_address) const {
#if defined(__x86_64__)
  const std::uint64_t vaddr = return_address - base_;
  for (const Segment& segment : segments_) {
    // The call takes five bytes, one opcode and four of displacement. A return address equal to
    // the segment's end is accepted, since the call itself still lies inside.
    if (vaddr < segment.vaddr + 5 || vaddr > segment.vaddr + segment.size) continue;
    const std::uint64_t at = vaddr - 5 - segment.vaddr + segment.offset;
    if (static_cast<unsigned char>(bytes_[at]) != 0xE8) return std::nullopt;  // call rel32
    const auto displacement = read_at<std::int32_t>(bytes_, at + 1);
    // The displacement counts from the return address and is sign-extended first, so a backward
    // call works: 0x1205 with -0x105 gives 0x1100.
    const Function* target = find(vaddr + static_cast<std::uint64_t>(std::int64_t{displacement}));
    return target != nullptr ? target->name : std::string();
  }
#else
  (void)return_address;
#endif
  return std::nullopt;
}

// Searches for a substring because symbol names are mangled, as in _Z11fatal_errorv.
bool builds_report(const std::string& function) {
  for (const char* builder :
       {"fatal_error", "append_call_stack_table", "on_interrupt_signal", "report_interruption"}) {
    if (function.find(builder) != std::string::npos) return true;
  }
  return false;
}

namespace {

// Read once: the binary does not change while the tests run.
ProgramCode& program_code() {
  // Not const, because locate rewrites base_ for each table.
  static ProgramCode code;
  return code;
}

void expect_program_rows_in_functions(ProgramCode& code, const std::vector<TableRow>& rows,
                                      bool first_is_exact) {
#if defined(__aarch64__)
  // The aarch64 linker writes no unwind information for its call stubs: a signal that lands in
  // one ends the stack walk there, and the table holds that row alone.
  if (first_is_exact && rows.size() == 1 && code.in_call_stub_at_some_base(rows[0].pc)) return;
#endif
  // A failed assertion leaves only this helper, so a caller that goes on to use the load address
  // has to test for it.
  ASSERT_TRUE(code.locate(rows)) << "the outermost row of the program is not its outermost routine";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].image != program_image) continue;
    // A return address may sit just past the end of a routine whose last act is a call.
    std::uint64_t inside = first_is_exact && i == 0 ? rows[i].pc : rows[i].pc - 1;
    std::string function = code.function_at(inside);
    // A signal may land in a call stub; a call returns only into a function.
    if (function.empty() && first_is_exact && i == 0 && code.in_call_stub(rows[i].pc)) continue;
    EXPECT_NE(function, "") << "row " << i << " lies in no function of the program";
    EXPECT_FALSE(builds_report(function)) << "row " << i << " is in " << function;
  }
}

}  // namespace

void expect_rows_from_failing_routine(const std::vector<TableRow>& rows) {
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().image, program_image) << "the failure is found in the program's own code";
  ProgramCode& code = program_code();
  expect_program_rows_in_functions(code, rows, false);
  // Without a located table, called_before would subtract a meaningless base.
  if (::testing::Test::HasFatalFailure()) return;
#if defined(__x86_64__)
  std::optional<std::string> called = code.called_before(rows.front().pc);
  ASSERT_TRUE(called.has_value()) << "the first row does not follow a call";
  EXPECT_NE(called->find("fatal_error"), std::string::npos)
      << "the first row returns from " << *called << ", not from fatal_error";
#endif
}

bool signal_frame_unseen(const std::vector<TableRow>& rows) {
  return signal_walk_unreliable && rows.empty();
}

void expect_rows_without_report_builders(const std::vector<TableRow>& rows) {
  ASSERT_FALSE(rows.empty());
  expect_program_rows_in_functions(program_code(), rows, true);
}

std::string c_library_image() { return quillon_is_static() ? program_image : "libc.so.6"; }

// For row 0 the PC is the interrupted instruction itself; for the others, one byte is taken off to
// land inside the call.
std::string function_of_signal_row(const std::vector<TableRow>& rows, std::size_t i) {
  ProgramCode& code = program_code();
  if (i >= rows.size() || rows[i].image != program_image || !code.locate(rows)) return "";
  return code.function_at(i == 0 ? rows[i].pc : rows[i].pc - 1);
}

// Of "1\n2\n", the part "1\n" passes and "1\n2" does not, though both are prefixes.
bool is_whole_record_prefix(const std::string& part, const std::string& full) {
  return full.starts_with(part) && (part.empty() || part.back() == '\n');
}

}  // namespace quillon::testing
