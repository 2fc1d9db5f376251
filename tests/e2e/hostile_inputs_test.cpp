// Huge and hostile inputs against the real binary: a Hessian record of over a hundred megabytes,
// logs of ten million lines and of fifty-megabyte lines, bytes of every kind in every input file,
// storage that cannot be had, and atom counts at the ends of the 32-bit range. Every run must end
// with the exact results file or the exact report: no signal, and no hang (the harness kills a
// run that outlives its time limit).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/report_check.h"
#include "e2e/results_text.h"

#include "support/catalogue_lines.h"
#include "support/emulation.h"
#include "support/run_cases.h"
#include "support/sanitizers.h"
#include "support/skipped_cases.h"

namespace quillon::testing {
namespace {

using namespace std::string_literals;

#if defined(QUILLON_UNDER_ASAN)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
// Why the resident set is not held against a bound under AddressSanitizer (which also cannot
// start under a small address space limit).
const std::string asan_memory =
    "AddressSanitizer's shadow memory and quarantine make the resident set say nothing about what "
    "the program holds";

constexpr long kib_per_mib = 1024;

// The field of a small whole number v (1-9).
std::string whole(int v) { return short_field(std::to_string(v), 1); }

// Writes a file of many megabytes in large blocks.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  void put(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() >= block) flush();
  }
  void repeat(std::string_view bytes, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) put(bytes);
  }
  // False when the file could not be written.
  bool finish() {
    flush();
    out_.close();
    return !out_.fail();
  }

 private:
  static constexpr std::size_t block = std::size_t{4} << 20;
  void flush() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  std::ofstream out_;
  std::string pending_;
};

// `length` bytes from a fixed pseudo-random sequence, taking every byte value except those in
// `left_out`.
std::string garbage(std::size_t length, std::string_view left_out, std::uint32_t seed = 12345) {
  std::string bytes;
  bytes.reserve(length);
  std::uint32_t state = seed;
  while (bytes.size() < length) {
    state = state * 1664525u + 1013904223u;
    const char c = static_cast<char>(state >> 24);
    if (left_out.find(c) == std::string_view::npos) bytes += c;
  }
  return bytes;
}

// The records of `text` by the input record rules (line feeds, one carriage return dropped).
std::vector<std::string_view> records_of(std::string_view text) {
  std::vector<std::string_view> records;
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view record = text.substr(0, end);
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    records.push_back(record);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return records;
}

std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "\"" << from << "\" is not in the text";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string replaced_all(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// Each byte followed by a NUL: the text as UTF-16LE, with or without its byte order mark.
std::string as_utf16(std::string_view text, bool with_mark) {
  std::string wide = with_mark ? "\xff\xfe" : "";
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// The report line of failure `number` on the input unit's file `file`, or, with `file` empty, on
// the energy field of the kept log line.
std::string report_line(int number, const std::string& file, const ScratchDir& dir) {
  const std::string where = file.empty() ? "unit -5, file Internal Formatted Read"
                                         : "unit 10, file " + real_path(dir.path()) + "/" + file;
  return "forrtl: severe (" + std::to_string(number) +
         "): " + std::string(catalogue_message(number)) + ", " + where + "\n";
}

// ---------------------------------------------------------------------------------------------
// A Hessian file whose values stand on one record of over 100 MB.

constexpr int huge_natom = 900;
constexpr int huge_m = 3 * huge_natom;

// HESS(i, j), i and j from 1, is written -i.jjjjD-01 for odd j and +i.jjjjD-01 for even j: every
// element distinct, its field known from its digits alone.
std::string four_digits(std::size_t j) {
  std::string text = std::to_string(j);
  return std::string(4 - text.size(), '0') + text;
}

// The header record, then all M x M values on one record. Returns that record's length.
std::size_t write_huge_hessian(const std::string& path) {
  std::vector<std::string> tails(huge_m + 1);
  for (std::size_t j = 1; j <= huge_m; ++j) {
    tails[j].append(".").append(four_digits(j)).append("D-01 ");
  }
  BlockWriter out(path);
  out.put("$hessian\n");
  std::size_t length = 0;
  std::string row_text;
  for (int i = 1; i <= huge_m; ++i) {
    const std::string row = std::to_string(i);
    row_text.clear();
    for (std::size_t j = 1; j <= huge_m; ++j) {
      row_text += j % 2 == 1 ? '-' : '+';
      row_text += row;
      row_text += tails[j];
    }
    length += row_text.size();
    out.put(row_text);
  }
  out.put("\n");
  EXPECT_TRUE(out.finish()) << path;
  return length;
}

// The inputs are written once for the suite, by the first test that runs; each test runs in its
// own directory holding links to them.
class HugeHessianRecord : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }
  void link_inputs() {
    if (inputs_ == nullptr) {
      inputs_ = new ScratchDir;
      inputs_->write("xtbout", sample_log());
      inputs_->write("gradient", sample_gradient(huge_natom));
      record_length_ = write_huge_hessian(*inputs_ / "hessian");
    }
    for (const char* name : {"xtbout", "gradient", "hessian"}) {
      std::filesystem::create_symlink(*inputs_ / name, dir_ / name);
    }
  }

  // Energy, gradient, POLAR and DDIP records.
  static std::string before_triangle() {
    std::string text = energy_record(sample_energy);
    for (int atom = 0; atom < huge_natom; ++atom) text += sample_gradient_record(atom);
    return text + zero_records(2 + 3 * huge_natom);
  }

  static ScratchDir* inputs_;
  static std::size_t record_length_;
  ScratchDir dir_;
};

ScratchDir* HugeHessianRecord::inputs_ = nullptr;
std::size_t HugeHessianRecord::record_length_ = 0;

// Where the triangle part of `results` (from `offset`) first differs from HESS(i, j), j <= i,
// three fields to a record; empty when it does not. The fields of row i are built from two of
// them written out by hand (for the digits i0000, positive and negative), with the four digits of
// j put in place.
std::string triangle_difference(const std::string& results, std::size_t offset) {
  std::string expected;
  std::size_t record = 0;
  for (int i = 1; i <= huge_m; ++i) {
    const std::string row = std::to_string(i);
    const int exponent = static_cast<int>(row.size()) - 1;
    const std::string positive = short_field(row + "0000", exponent);
    const std::string negative = short_field(row + "0000", exponent, true);
    const std::size_t digits_at = positive.find('.') + 1 + row.size();
    for (std::size_t j = 1; j <= static_cast<std::size_t>(i); ++j) {
      const std::size_t field_at = expected.size();
      expected += j % 2 == 1 ? negative : positive;
      expected.replace(field_at + digits_at, 4, four_digits(j));
      if (expected.size() < std::size_t{record_bytes} - 1) continue;  // three fields
      expected += '\n';
      if (results.compare(offset, expected.size(), expected) != 0) {
        return "triangle record " + std::to_string(record) + " (ending with HESS(" +
               std::to_string(i) + ", " + std::to_string(j) + ")) is \"" +
               results.substr(offset, expected.size()) + "\", expected \"" + expected + "\"";
      }
      offset += expected.size();
      expected.clear();
      ++record;
    }
  }
  return offset == results.size() ? "" : "the file goes on after the triangle";
}

TEST_F(HugeHessianRecord, IsReadWholeWithMemoryOfTheOrderOfTheRecord) {
  link_inputs();
  ASSERT_GT(record_length_, std::size_t{100'000'000});
  const long own_kib = own_resident_kib();
  RunResult run = run_to_end(dir_, run_with({"r.txt", std::to_string(huge_natom), "2"}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  std::optional<std::string> results = dir_.read("r.txt");
  ASSERT_TRUE(results.has_value());
  const std::string head = before_triangle();
  const std::size_t triangle_records = std::size_t{huge_m} * (huge_m + 1) / 6;
  EXPECT_EQ(results->size(), head.size() + std::size_t{record_bytes} * triangle_records);
  ASSERT_TRUE(results->starts_with(head)) << "the records before the triangle differ";
  EXPECT_EQ(triangle_difference(*results, head.size()), "");

  SkippedCases skipped(1);
  if (skipped.skip_part("the memory bound", under_asan ? asan_memory : "")) return;
  // What the program must hold: nothing of the matrix (its triangle goes to the results file as it
  // is read), but the record buffer, which doubles while the record does not fit: at the last
  // doubling the old buffer, full, and the part of the new one copied so far are both resident,
  // which is less than twice the record and one block; after it the new buffer is resident only
  // as far as the record reaches. The program itself needs a few MiB; 16 MiB are allowed for it.
  // The child's peak also counts its forked copy of this process before exec, which is far
  // smaller.
  const long buffer_kib = 2 * static_cast<long>(record_length_ + (std::size_t{1} << 16)) / 1024;
  const long program_kib = buffer_kib + 16 * kib_per_mib;
  ASSERT_LT(own_kib, program_kib / 4)
      << "this process is too large for the measure to mean anything";
  EXPECT_LT(run.peak_rss_kib, std::max(own_kib, program_kib))
      << "record " << record_length_ / 1024 << " KiB";
}

// Under a limit of 96 MiB the program (a few MiB, and nothing of the matrix) runs, but a record of
// more than 96 MiB cannot be held, however the record buffer grows.
TEST_F(HugeHessianRecord, TooLongForTheMemoryLeftEndsTheReadAfterTheZeroBlocks) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
  if (under_emulation) GTEST_SKIP() << no_address_space_limit;
  link_inputs();
  RunOptions options = run_with({"r.txt", std::to_string(huge_natom), "2"});
  ASSERT_LT(96 * (rlim_t{1} << 20), record_length_);
  options.limits = {{RLIMIT_AS, 96 * (rlim_t{1} << 20)}};
  RunResult run = run_to_end(dir_, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run under an address-space limit", run.refused)) return;
  expect_failure(run, 98,
                 "forrtl: severe (98): cannot allocate memory for the file buffer - out of memory, "
                 "unit 10, file " +
                     real_path(dir_.path()) + "/hessian\n",
                 dir_, before_triangle());
}

// ---------------------------------------------------------------------------------------------
// Long logs and long lines before the energy line, and a long energy line.

TEST(HugeLog, TenMillionLinesAndLinesOfFiftyMegabytes) {
  // Short lines, some nearly the energy line; none is.
  const std::string short_lines = "x\n\n\r\ntotal\nenergy\n\x1a\x1a\ntotal energ\nTotal energy\n";
  const std::size_t lines_per_block = 8;
  std::string key_beyond_80 = std::string(90, 'x') + std::string(1000, 'y');
  key_beyond_80.replace(90, 12, "total energy").replace(600, 12, "total energy");
  const std::string binary_line = garbage(std::size_t{1} << 16, "\n");
  struct Case {
    std::string name;
    std::string before;  // written `before_times` times, then a line feed, before the energy line
    std::size_t before_times;
    std::string after;  // written `after_times` times after column 54 of the energy line
    std::size_t after_times;
    bool records_short;  // the file is many times longer than its longest record
  };
  const Case cases[] = {
      {"ten million short lines", short_lines, 10'000'000 / lines_per_block, " Eh", 1, true},
      {"a line of 50 MB with the key beyond column 80", key_beyond_80, 50'000, " Eh", 1, false},
      {"a line of 50 MB of binary bytes", binary_line, 800, " Eh", 1, false},
      {"an energy line of 50 MB", "", 0, binary_line, 800, false},
  };
  // Columns 1-30, then the energy field in 31-54.
  const std::string energy_line =
      "   total energy               " + std::string("      -5.070544440612   ");
  SkippedCases skipped(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_sample_inputs(dir, 1, false);
    BlockWriter log(dir / "xtbout");
    log.repeat(c.before, c.before_times);
    log.put("\n");
    log.put(energy_line);
    log.repeat(c.after, c.after_times);
    log.put("\n   gradient norm              0.000123 Eh/a0\n");
    ASSERT_TRUE(log.finish());
    const auto log_size = std::filesystem::file_size(dir / "xtbout");
    ASSERT_GT(log_size, 50'000'000u);

    const long own_kib = own_resident_kib();
    RunResult run = run_to_end(dir, run_with({"r.txt", "1", "1"}));
    expect_success(run, dir, sample_results(1, false));

    if (skipped.skip_part(c.name + ": its memory bound", under_asan ? asan_memory : "")) continue;
    // The log is read one record at a time: the program holds one block, or for a long line a
    // buffer of less than twice the line, and a few MiB of its own (16 MiB allowed).
    const long longest_kib = c.records_short ? 64 : static_cast<long>(log_size / 1024);
    const long program_kib = 2 * longest_kib + 16 * kib_per_mib;
    EXPECT_LT(run.peak_rss_kib, std::max(own_kib, program_kib))
        << "log " << log_size / 1024 << " KiB";
    if (c.records_short) {
      EXPECT_LT(std::max(own_kib, program_kib), static_cast<long>(log_size / 1024))
          << "the bound does not tell the file from a record";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bytes of every kind in every input file: NUL, lone carriage returns, SUB, invalid UTF-8,
// binary garbage. Where the bytes are parsed they give the failure the reading rules say; where
// they are never parsed (skipped records, columns 1-30 of the energy line, text after the energy
// field, text after the last value needed) the results file is exact.

struct GradientFile {
  std::string title = "$grad          cartesian gradients\n";
  std::string cycle = "  cycle =      1    SCF energy =   -5.07\n";
  std::string atom1 = "  0.0 0.0 0.0      o\n";
  std::string atom2 = "  1.8 0.0 0.0      h\n";
  std::string group1 = "  1.0 2.0 3.0\n";
  std::string group2 = "  4.0 5.0 6.0\n";
  std::string rest = "$end\n";
  std::string text() const { return title + cycle + atom1 + atom2 + group1 + group2 + rest; }
};

// A log whose energy line has `lead` in columns 1-30, `field` in 31-54 and `after` from column 55
// on. The lines before it push the line's key beyond the first 80 bytes of the file.
std::string log_with(const std::string& before, const std::string& lead, const std::string& field,
                     const std::string& after = " Eh") {
  EXPECT_EQ(lead.size(), 30u);
  EXPECT_EQ(field.size(), 24u);
  std::string log = before;
  for (int i = 1; i <= 3; ++i)
    log += "   iteration " + std::to_string(i) + "   energy change 1.0E-06\n";
  return log + lead + field + after + "\n   gradient norm              0.000123 Eh/a0\n";
}

TEST(HostileBytes, EveryInputFileGivesItsExactOutcome) {
  const std::string lead = "   total energy               ";
  const std::string field = "      -5.070544440612   ";
  const std::string log = log_with("", lead, field);
  const std::string gradient = GradientFile{}.text();
  const std::string hessian = sample_hessian(2, 6);  // one matrix row per record
  const std::string hessian_values = hessian.substr(hessian.find('\n') + 1);

  const std::string energy = energy_record(sample_energy);
  const std::string group1 = record({whole(1), whole(2), whole(3)});
  const std::string groups = group1 + record({whole(4), whole(5), whole(6)});
  const std::string triangle =
      sample_results(2, true).substr(sample_results(2, false).size() + zero_records(8).size());
  const std::string before_triangle = energy + groups + zero_records(8);
  const std::string full = before_triangle + triangle;
  auto full_with_energy = [&](const std::string& energy_field) {
    return energy_record(energy_field) + groups + zero_records(8) + triangle;
  };

  const std::string line_of_junk = garbage(4096, "\n");  // every byte but the line feed
  const std::string junk_lines = garbage(16384, "");     // every byte, line feeds included
  const std::string unquoted_junk = garbage(16384, "'\"");
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '\n') continue;
    ASSERT_NE(line_of_junk.find(static_cast<char>(byte)), std::string::npos) << byte;
  }
  // No record of the binary lines ends the file (a lone SUB) or holds the key where it counts.
  for (std::string_view junk_record : records_of(junk_lines)) {
    ASSERT_NE(junk_record, "\x1a");
    ASSERT_EQ(junk_record.substr(0, 80).find("total energy"), std::string_view::npos);
  }
  ASSERT_EQ(unquoted_junk.find_first_of("'\""), std::string::npos);

  std::string lead_of_junk = "\0\r\x1a\xff\xfe\xc3(total energy\0\r\x1a\x80\xbf\xed\xa0\x80"s;
  lead_of_junk.resize(30, '\xff');
  std::string hessian_cr_separated = hessian_values;
  for (std::size_t at = hessian_cr_separated.find("  "); at != std::string::npos;
       at = hessian_cr_separated.find("  ", at)) {
    hessian_cr_separated.replace(at, 2, " \r");
  }

  struct Case {
    std::string name;
    std::string file;      // the input that holds the bytes
    std::string contents;  // its whole contents
    int failure;           // 0: the run completes
    std::string results;
  };
  const Case cases[] = {
      // Calculation log. Its only value is the energy field, so its 64 names that field.
      {"binary lines before the energy line", "xtbout", log_with(junk_lines + "\n", lead, field), 0,
       full},
      {"columns 1-30 of the energy line", "xtbout", log_with("", lead_of_junk, field), 0, full},
      {"after column 54 of the energy line", "xtbout", log_with("", lead, field, line_of_junk), 0,
       full},
      {"records of SUB and other bytes are not the end", "xtbout",
       log_with("\x1a\x1a\n\x1a \n\x1a\r\r\n \x1a\n\x1a\0\n"s, lead, field), 0, full},
      {"a NUL for the blank of the key", "xtbout",
       replaced_once(log, "total energy", "total\0energy"s), 24, ""},
      {"a UTF-8 no-break space for the blank of the key", "xtbout",
       replaced_once(log, "total energy",
                     "total\xc2\xa0"
                     "energy"),
       24, ""},
      {"the log in UTF-16", "xtbout", as_utf16(log, true), 24, ""},
      {"lone carriage returns as line ends", "xtbout", replaced_all(log, '\n', '\r'), 24, ""},
      // A NUL ends the field's text: what follows it is never examined.
      {"NUL before the energy", "xtbout", log_with("", lead, "\0     -5.070544440612   "s), 0,
       full_with_energy(zero)},
      {"NUL inside the energy", "xtbout",
       log_with("", lead,
                "      -5.0705\0"
                "44440612  "s),
       0, full_with_energy(short_field("50705", 1, true))},
      {"lone carriage return before the energy", "xtbout",
       log_with("", lead, "\r     -5.070544440612   "), 0, full},
      {"lone carriage return inside the energy", "xtbout",
       log_with("", lead, "      -5.0705\r44440612  "), 64, ""},
      {"SUB after the energy", "xtbout", log_with("", lead, "      -5.070544440612\x1a  "), 64, ""},
      {"invalid UTF-8 before the energy", "xtbout",
       log_with("", lead, "    \xff -5.070544440612   "), 64, ""},
      {"a UTF-8 minus sign", "xtbout",
       log_with("", lead,
                "   \xe2\x88\x92"
                "5.070544440612    "),
       64, ""},

      // Gradient file: records that are skipped.
      {"binary title and cycle records", "gradient",
       GradientFile{.title = line_of_junk + "\n", .cycle = garbage(4096, "\n", 7) + "\n"}.text(), 0,
       full},
      {"NUL, carriage returns, SUB and invalid UTF-8 in the atom records", "gradient",
       GradientFile{.atom1 = "\0\r\x1a\xff\r\r\n"s, .atom2 = "\r\r\r\n"}.text(), 0, full},
      {"a SUB record for an atom", "gradient", GradientFile{.atom2 = "\x1a\n"}.text(), 24, energy},
      {"a SUB record with its carriage return for the cycle record", "gradient",
       GradientFile{.cycle = "\x1a\r\n"}.text(), 24, energy},
      {"lone carriage returns as line ends", "gradient", replaced_all(gradient, '\n', '\r'), 24,
       energy},
      // Gradient file: values.
      {"binary bytes after the last value needed", "gradient",
       GradientFile{.group2 = "  4.0 5.0 6.0 " + line_of_junk + "\n", .rest = junk_lines}.text(), 0,
       full},
      {"carriage returns before values", "gradient",
       GradientFile{.group2 = "\r4.0 \r5.0 \r\r 6.0\r\n"}.text(), 0, full},
      {"NUL right after a value", "gradient", GradientFile{.group2 = "  4.0\0 5.0 6.0\n"s}.text(),
       59, energy + group1},
      {"NUL as a value", "gradient", GradientFile{.group2 = "  4.0 \0 5.0 6.0\n"s}.text(), 59,
       energy + group1},
      {"lone carriage return right after a value", "gradient",
       GradientFile{.group2 = "  4.0\r5.0 6.0\n"}.text(), 59, energy + group1},
      {"SUB as a value", "gradient", GradientFile{.group2 = "  4.0 5.0 \x1a\n"}.text(), 59,
       energy + group1},
      {"a SUB record inside a group", "gradient",
       GradientFile{.group2 = "  4.0 5.0\n\x1a\n6.0\n"}.text(), 24, energy + group1},
      {"invalid UTF-8 as a value", "gradient",
       GradientFile{.group2 = "  4.0 5.0 \xff\xfe\n"}.text(), 59, energy + group1},
      {"a UTF-8 byte order mark before the first value", "gradient",
       GradientFile{.group1 = "\xef\xbb\xbf  1.0 2.0 3.0\n"}.text(), 59, energy},
      {"a UTF-8 no-break space after a value", "gradient",
       GradientFile{.group2 = "  4.0\xc2\xa0"
                              "5.0 6.0\n"}
           .text(),
       59, energy + group1},
      {"a group in UTF-16", "gradient",
       GradientFile{.group2 = as_utf16("4.0 5.0 6.0", false) + "\n"}.text(), 59, energy + group1},
      {"binary bytes after a logical letter", "gradient",
       GradientFile{.group2 = "  4.0 5.0 T\xff\0\n"s}.text(), 64, energy + group1},
      {"binary bytes in a closed quoted string", "gradient",
       GradientFile{.group2 = "  4.0 5.0 '\0\x1a\xff\r'\n"s}.text(), 64, energy + group1},
      {"a quoted string never closed, in binary bytes", "gradient",
       GradientFile{.group2 = "  4.0 5.0 '" + unquoted_junk + "\n", .rest = ""}.text(), 59,
       energy + group1},

      // Hessian file.
      {"a binary header record", "hessian", line_of_junk + "\n" + hessian_values, 0, full},
      {"a SUB header record", "hessian", "\x1a\n" + hessian_values, 24, before_triangle},
      // One carriage return is dropped; a record of SUB and a carriage return is not the end.
      {"a header of SUB and two carriage returns", "hessian", "\x1a\r\r\n" + hessian_values, 0,
       full},
      {"lone carriage returns as line ends", "hessian", replaced_all(hessian, '\n', '\r'), 24,
       before_triangle},
      {"carriage returns between values", "hessian", "$hessian\n" + hessian_cr_separated, 0, full},
      {"NUL right after a value", "hessian", replaced_once(hessian, "  3.004", "  3.004\0"s), 59,
       before_triangle},
      {"NUL as a value", "hessian", replaced_once(hessian, "  3.004", " \0 3.004"s), 59,
       before_triangle},
      {"lone carriage return right after a value", "hessian",
       replaced_once(hessian, "  3.004", "  3.004\r"), 59, before_triangle},
      {"SUB as a value", "hessian", replaced_once(hessian, "  3.004", "  \x1a"), 59,
       before_triangle},
      {"a SUB record among the values", "hessian",
       replaced_once(hessian, "\n  4.001", "\n\x1a\n  4.001"), 24, before_triangle},
      {"invalid UTF-8 as a value", "hessian", replaced_once(hessian, "  3.004", "  \xc3("), 59,
       before_triangle},
      {"values in UTF-16", "hessian", "$hessian\n" + as_utf16(hessian_values, false), 59,
       before_triangle},
      {"binary bytes after the last value needed", "hessian",
       replaced_once(hessian, "  6.006\n", "  6.006 " + line_of_junk + "\n" + junk_lines), 0, full},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.name);
    ScratchDir dir;
    dir.write("xtbout", log);
    dir.write("gradient", gradient);
    dir.write("hessian", hessian);
    dir.write(c.file, c.contents);
    RunResult run = run_to_end(dir, run_with({"r.txt", "2", "2"}));
    if (c.failure == 0) {
      expect_success(run, dir, c.results);
    } else {
      const bool energy_field = c.file == "xtbout" && c.failure == 64;
      expect_failure(run, c.failure, report_line(c.failure, energy_field ? "" : c.file, dir), dir,
                     c.results);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Number texts of megabytes, and repeat counts at the end of the 32-bit range, as the first
// gradient value. Digits beyond the 38th only shift the magnitude; leading zeros of the exponent
// do not count; an exponent of more than 6 significant digits is out of range.

TEST(HostileNumbers, LongTextsAndLargeRepeatCounts) {
  const std::string ten_million_zeros(10'000'000, '0');
  const std::string million_zeros(999'999, '0');
  const std::string energy = energy_record(sample_energy);
  auto then_2_3 = [](const std::string& first) { return record({first, whole(2), whole(3)}); };
  struct Case {
    std::string name;
    std::string group;            // the atom's group, before its line feed
    std::string gradient_record;  // empty when the run fails with 64
  };
  const Case cases[] = {
      {"a million digits shifted back", "1" + million_zeros + "E-999999 2 3", then_2_3(whole(1))},
      {"a million fraction digits shifted back", "0." + million_zeros + "1E+999999 2 3",
       then_2_3(short_field("1", 0))},
      {"ten million digits: too large for the exponent to bring back",
       "1" + ten_million_zeros + "E-999999 2 3", ""},
      {"ten million fraction digits: too small", "0." + ten_million_zeros + "1E+999999 2 3",
       then_2_3(zero)},
      {"ten million leading zeros of the exponent", "1E" + ten_million_zeros + "1 2 3",
       then_2_3(short_field("1", 2))},
      {"ten million leading zeros of the mantissa", ten_million_zeros + "7 2 3",
       then_2_3(whole(7))},
      {"an exponent of seven digits", "1E+1000000 2 3", ""},
      {"a named value of ten million letters", "INF" + std::string(10'000'000, 'x') + " 2 3", ""},
      // The count left over when the read ends is dropped.
      {"the largest repeat count", "2147483647*2 3", record({whole(2), whole(2), whole(2)})},
      {"a repeat count beyond the 32-bit range", "2147483648*2 3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("xtbout", sample_log());
    dir.write("gradient", "$grad\n  cycle = 1\n  0.0 0.0 0.0 o\n" + c.group + "\n$end\n");
    RunResult run = run_to_end(dir, run_with({"r.txt", "1", "1"}));
    if (c.gradient_record.empty()) {
      expect_failure(run, 64, report_line(64, "gradient", dir), dir, energy);
    } else {
      expect_success(run, dir, energy + c.gradient_record);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// DDIP that cannot be had.

TEST(HostileStorage, DdipWithoutRoomEndsTheRunAfterPolar) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
  if (under_emulation) GTEST_SKIP() << no_address_space_limit;
  // DDIP is 9 NATOM doubles, 72 MB; until it is asked for the program runs in a few MiB, so a
  // limit of 48 MiB leaves room for everything before it and none for it.
  constexpr int natom = 1'000'000;
  ScratchDir dir;
  dir.write("xtbout", sample_log());
  {
    BlockWriter gradient(dir / "gradient");
    gradient.repeat("\n", 2 + natom);
    gradient.repeat("3*1\n", natom);
    ASSERT_TRUE(gradient.finish());
  }
  // No Hessian file: a run that got DDIP would stop at its missing-file message instead.
  RunOptions options = run_with({"r.txt", std::to_string(natom), "2"});
  options.limits = {{RLIMIT_AS, rlim_t{48} << 20}};
  RunResult run = run_to_end(dir, options);
  SkippedCases skipped(1);
  if (skipped.skip("the run under an address-space limit", run.refused)) return;

  std::string expected = energy_record(sample_energy);
  const std::string ones = record({whole(1), whole(1), whole(1)});
  expected.reserve(expected.size() + ones.size() * (natom + 2));
  for (int atom = 0; atom < natom; ++atom) expected += ones;
  expected += zero_records(2);
  expect_failure(run, 41, "forrtl: severe (41): insufficient virtual memory\n", dir, expected);
}

// ---------------------------------------------------------------------------------------------
// Atom counts at the top of the 32-bit range (the bottom, with every count below one, is in
// ResultsLayout.NoAtoms). In the sanitizer build any overflow on the way would end the run with a
// sanitizer report instead (its checks are fatal there).

TEST(HostileAtomCounts, TheTopOfTheIntegerRange) {
  const std::string energy = energy_record(sample_energy);
  // The gradient file runs out while its atom records are skipped; real-form texts are truncated
  // toward zero: still in range.
  for (const char* natom : {"2147483647", "2147483647.9"}) {
    SCOPED_TRACE(natom);
    ScratchDir dir;
    dir.write("xtbout", sample_log());
    dir.write("gradient", sample_gradient(1));
    RunResult run = run_to_end(dir, run_with({"r.txt", natom, "1"}));
    expect_failure(run, 24, report_line(24, "gradient", dir), dir, energy);
  }
}

}  // namespace
}  // namespace quillon::testing
