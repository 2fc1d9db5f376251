// The free-form reader over arbitrary bytes as a file. The first input byte is a plan of four
// reads (skip_record, or read_reals with 1, 3 or 9 targets), the second chooses variations, the
// rest is the file. Checked:
// - every ending is a normal return or failure 24, 59 or 64 (a file in memory has no read errors);
// - the reads give the same values, failure and next record by the general path alone
//   (without the plain-number path, which also reads the records after a read's first in place
//   in the reader's buffer), when a carriage return is put before every line feed that
//   has none (the records stay the same), and when a blank is widened into a run of blanks longer
//   than the reader's buffer (for a file without quoted strings, the only place where a blank is
//   kept);
// - reads that the rules decide plainly: skips of existing records, and a first record of plain
//   numbers separated by blanks, whose values are those of the reference;
// - read_count_argument on the first 80 bytes: status 24, 59 or 64, and the reference's value when
//   the first value is a plain integer or real.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_file.h"
#include "common/reference.h"
#include "common/run_ended.h"
#include "numtext/freeform.h"
#include "numtext/records.h"
#include "run/connection.h"

namespace {

using quillon_fuzz::bits_of;

constexpr int read_count = 4;
constexpr std::array<int, 4> targets_of_kind = {0, 1, 3, 9};  // kind 0: skip_record

int kind_of(std::uint8_t plan, int read) { return (plan >> (2 * read)) & 3; }

// Marks a target that no value reached; no conversion gives a signalling NaN.
double untouched(int read, int target) {
  std::uint64_t bits = 0x7FF4000000000000u | static_cast<std::uint64_t>(read << 8 | target);
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

struct Outcome {
  int status = 0;
  int reads_done = 0;
  std::vector<std::uint64_t> values;  // the targets of every read, in order
  // The record after the reads, when they all returned, with its runs of blanks made single.
  std::optional<std::string> next;
  bool operator==(const Outcome&) const = default;
};

std::string single_blanks(std::string_view record) {
  std::string out;
  for (char c : record) {
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  return out;
}

enum class Path { usual, general };  // general: every value by the general path

Outcome read_file(std::string_view file, std::uint8_t plan, Path path = Path::usual) {
  quillon::Connection connection{quillon::input_unit, "/fuzz/hessian",
                                 quillon_fuzz::memory_file(file)};
  quillon::RecordReader records(connection);
  Outcome outcome;
  std::array<std::array<double, 9>, read_count> targets;
  for (int read = 0; read < read_count; ++read) {
    for (int t = 0; t < 9; ++t) targets[read][t] = untouched(read, t);
  }
  outcome.status = quillon_fuzz::status_of([&] {
    for (int read = 0; read < read_count; ++read) {
      int kind = kind_of(plan, read);
      if (kind == 0) {
        quillon::skip_record(records);
      } else {
        std::span<double> items(targets[read].data(), targets_of_kind[kind]);
        if (path == Path::general) {
          quillon::detail::read_reals_by_general_path(records, items);
        } else {
          quillon::read_reals(records, items);
        }
      }
      ++outcome.reads_done;
    }
    std::optional<std::string_view> next = records.next_record();
    outcome.next = next ? single_blanks(*next) : std::string("(end of file)");
  });
  for (int read = 0; read < read_count; ++read) {
    for (int t = 0; t < targets_of_kind[kind_of(plan, read)]; ++t) {
      outcome.values.push_back(bits_of(targets[read][t]));
    }
  }
  return outcome;
}

[[noreturn]] void fail(const char* what, const Outcome& got, std::string_view file) {
  std::fprintf(stderr, "status %d after %d reads; values:", got.status, got.reads_done);
  for (std::uint64_t v : got.values)
    std::fprintf(stderr, " %016llX", static_cast<unsigned long long>(v));
  std::fprintf(stderr, "\n");
  quillon_fuzz::finding(what, file);
}

std::string with_carriage_returns(std::string_view file) {
  std::string out;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) out += '\r';
    out += file[i];
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]digits[.digits][letter[+-]digits]: a number every rule agrees on.
bool is_plain_number(std::string_view token, bool& integer_form) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i - start;
  };
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (digits() == 0) return false;
  integer_form = true;
  if (i < token.size() && token[i] == '.') {
    ++i;
    digits();
    integer_form = false;
  }
  if (i < token.size() && std::string_view("EeDdQq").find(token[i]) != std::string_view::npos) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
    integer_form = false;
  }
  return i == token.size();
}

std::vector<std::string_view> tokens_of(std::string_view record, std::string_view blanks) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (true) {
    i = record.find_first_not_of(blanks, i);
    if (i == std::string_view::npos) return tokens;
    std::size_t end = std::min(record.find_first_of(blanks, i), record.size());
    tokens.push_back(record.substr(i, end - i));
    i = end;
  }
}

void check_plain_reads(std::string_view file, std::uint8_t plan, const Outcome& got) {
  std::vector<std::string_view> records = quillon_fuzz::expected_records(file);
  // Leading skips succeed exactly while records remain.
  int skips = 0;
  while (skips < read_count && kind_of(plan, skips) == 0) ++skips;
  int records_left = static_cast<int>(records.size());
  if (got.reads_done < std::min(skips, records_left) ||
      (records_left < skips && (got.reads_done != records_left || got.status != 24))) {
    fail("skip_record does not take one record each", got, file);
  }
  if (skips == read_count && got.status == 0 &&
      *got.next !=
          (records_left > read_count ? single_blanks(records[read_count]) : "(end of file)")) {
    fail("skips leave the wrong next record", got, file);
  }
  if (skips != 0 || records.empty()) {
    if (skips == 0 && got.status != 24)
      fail("a read of an empty file does not fail with 24", got, file);
    return;
  }
  // A first record of plain numbers, enough for the first read.
  int wanted = targets_of_kind[kind_of(plan, 0)];
  std::vector<std::string_view> tokens = tokens_of(records[0], " \t");
  if (static_cast<int>(tokens.size()) < wanted) return;
  bool integer_form;
  for (std::string_view token : tokens) {
    if (!is_plain_number(token, integer_form)) return;
  }
  for (int t = 0; t < wanted; ++t) {
    quillon_fuzz::ExpectedReal want = quillon_fuzz::expected_real(tokens[t], 0, false);
    if (!want.ok) {
      // Out of range: the read fails there, the values before it stored.
      if (got.reads_done != 0 || got.status != 64)
        fail("an overflowing number does not fail with 64", got, file);
      return;
    }
    if (got.values[t] != bits_of(want.value))
      fail("a plain number differs from the reference", got, file);
  }
  if (got.reads_done < 1) fail("a record of plain numbers fails", got, file);
}

void check_count_argument(std::string_view file) {
  std::string text(file.substr(0, 80));
  text.resize(80, ' ');
  std::int32_t target = 0;
  int status = quillon_fuzz::status_of([&] { quillon::read_count_argument(text, target); });
  if (status != 0 && status != 24 && status != 59 && status != 64) {
    quillon_fuzz::finding("read_count_argument ends with an unexpected failure", text);
  }
  // The first value decides; nothing after it is looked at. A line feed is a blank before a value
  // but refused inside one.
  std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string::npos) {
    if (status != 24) quillon_fuzz::finding("a blank argument does not fail with 24", text);
    return;
  }
  std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
  std::string_view token = std::string_view(text).substr(start, end - start);
  bool integer_form;
  if (!is_plain_number(token, integer_form)) return;
  quillon_fuzz::ExpectedInteger want = integer_form
                                           ? quillon_fuzz::expected_integer(token)
                                           : quillon_fuzz::expected_truncated_integer(token);
  if (status != (want.ok ? 0 : 64) || (want.ok && target != want.value)) {
    std::fprintf(stderr, "status %d value %d; want ok=%d %d\n", status, target, want.ok,
                 want.value);
    quillon_fuzz::finding("read_count_argument differs from the reference", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t plan = data[0];
  const std::uint8_t variation = data[1];
  std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);

  Outcome got = read_file(file, plan);
  if (got.status != 0 && got.status != 24 && got.status != 59 && got.status != 64) {
    fail("a read ends with an unexpected failure", got, file);
  }
  check_plain_reads(file, plan, got);
  if (read_file(file, plan, Path::general) != got) {
    fail("the plain path and the general path read differently", got, file);
  }
  if (read_file(with_carriage_returns(file), plan) != got) {
    fail("carriage returns before the line feeds change the reads", got, file);
  }
  std::size_t blank = file.find(' ');
  if ((variation & 1) != 0 && blank != std::string_view::npos &&
      file.find_first_of("'\"") == std::string_view::npos) {
    for (int skip = variation >> 4; skip > 0; --skip) {
      std::size_t later = file.find(' ', blank + 1);
      if (later == std::string_view::npos) break;
      blank = later;
    }
    // Past the reader's first buffer, and past its first doubling when asked.
    std::size_t width = (variation & 2) != 0 ? 3 * quillon::RecordReader::block_size
                                             : quillon::RecordReader::block_size + 7;
    std::string wide(file);
    wide.insert(blank, width, ' ');
    if (read_file(wide, plan) != got) fail("a wider run of blanks changes the reads", got, file);
  }
  check_count_argument(file);
  return 0;
}
