// Free-form reads: real values from file records, the count arguments from their 80-character
// texts, and every failure with its number and the unit and file it names.

#include "numtext/freeform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/catalogue_lines.h"
#include "support/child_process.h"
#include "support/input_file.h"

namespace quillon {
namespace {

using namespace std::string_literals;

constexpr double kept = 99.0;  // what every target holds before the read
constexpr double inf = INFINITY;
const double nan = std::nan("");

std::string report(int number, const std::string& unit_and_file) {
  return "^forrtl: severe \\(" + std::to_string(number) +
         "\\): " + std::string(testing::catalogue_message(number)) + ", " + unit_and_file + "\n";
}

// The read taken in pieces of one item each (so that every form crosses from piece to piece),
// with `take`, or with `take_or_zero`.
void read_in_pieces(RecordReader& records, std::span<double> targets) {
  PiecewiseRealRead read(records);
  for (double& target : targets) read.take({&target, 1});
  read.finish();
}
void read_in_pieces_or_zero(RecordReader& records, std::span<double> targets) {
  PiecewiseRealRead read(records);
  for (double& target : targets) read.take_or_zero({&target, 1});
  read.finish();
}

// read_reals, the same read with every value going the general way, and in pieces.
using RealsReader = void (*)(RecordReader&, std::span<double>);
const std::pair<const char*, RealsReader> readers[] = {
    {"read_reals", read_reals},
    {"general path", detail::read_reals_by_general_path},
    {"in pieces", read_in_pieces},
};

using testing::InputFile;
using testing::Source;

// The next `count` values of `file`, read by `read_with` into targets that hold `kept` before.
std::vector<double> read_values(InputFile& file, std::size_t count,
                                RealsReader read_with = read_reals) {
  std::vector<double> values(count, kept);
  read_with(file.reader(), values);
  return values;
}

// Bit for bit, so that -0.0 and NaNs are told apart from their look-alikes.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values)
    out.push_back(std::isnan(v) ? 0x7ff8000000000000 : std::bit_cast<std::uint64_t>(v));
  return out;
}

struct ReadCase {
  std::string bytes;
  std::vector<double> values;        // what the read leaves in its targets
  std::optional<std::string> after;  // the record the next read starts on
};

TEST(ReadReals, ValuesSeparatorsNullsRepeatsSlashesAndPairs) {
  const ReadCase cases[] = {
      // separators, and where the next read starts
      {"1.0,2.0,3.0\nnext", {1, 2, 3}, "next"},
      {"1.0 , 2.0 ,3.0\nnext", {1, 2, 3}, "next"},
      {"1.0\t2.0\t3.0\r\nnext\r\n", {1, 2, 3}, "next"},
      {"1.0 2.0 3.0 4.0 junk ) 'x\nnext", {1, 2, 3}, "next"},
      {"1.0 2.0\n3.0 4.0\nnext", {1, 2, 3}, "next"},
      {"\n \r\n\t\n1\n\n2 3", {1, 2, 3}, std::nullopt},
      {"a record with no items\nnext", {}, "next"},
      {"+1.5 -2 .5 5. 1e1 2.5d-1 -0.0 1+2 1.5-3", {1.5, -2, .5, 5, 10, .25, -0.0, 100, .0015}, {}},
      {"NaN inf -Infinity NAN(x_1) +nan", {nan, inf, -inf, nan, nan}, {}},
      {"INF(1.0,2.0) 3.0", {inf, 1, 3}, {}},  // "(" ends INF and opens a pair
      // nulls: a comma with nothing or a comma before it, looking back over record ends
      {"1.0,,3.0\nnext", {1, kept, 3}, "next"},
      {"1.0, ,3.0", {1, kept, 3}, {}},
      {",2.0,3.0", {kept, 2, 3}, {}},
      {" ,\n,3.0", {kept, kept, 3}, {}},
      {"1.0 2.0,\n,3.0\nnext", {1, 2, kept}, "next"},
      {"1.0 2.0\n,3.0\nnext", {1, 2, 3}, "next"},
      {"1.0,\n\n,2.0\nnext", {1, kept}, "next"},
      {"1.0,,,4.0", {1, kept, kept, 4}, {}},
      // repeat forms
      {"3*-0.5D-01", {-0.05, -0.05, -0.05}, {}},
      {"2* 7.0", {kept, kept, 7}, {}},
      {"2*,7.0", {kept, kept, 7}, {}},
      {"2*\t7.0", {kept, kept, 7}, {}},
      {"2*,,7.0", {kept, kept, kept, 7}, {}},
      {"2*\n7.0", {kept, kept, 7}, {}},
      {"1.0 2*5 6", {1, 5, 5, 6}, {}},
      {"5*2.0 8\nnext", {2, 2}, "next"},  // the repeats left over are dropped
      {"+2*1", {1, 1}, {}},
      {"3*(1.0,2.0) 4", {1, 1, 1, 4}, {}},
      {"2*/ 3.0\nnext", {kept, kept, kept}, "next"},
      // slash
      {"1.0 2.0 /\n3.0\nnext", {1, 2, kept}, "3.0"},
      {"1.0/2.0 3.0", {1, kept, kept}, {}},
      {"1.0 2*7 / 8", {1, 7, 7, kept}, {}},
      // pairs: only the first number is a value; the second is passed over, over records too
      {"(1.0,2.0) 5.0 6.0", {1, 5, 6}, {}},
      {"( 1.0 ,\n 2.0\n )\n5.0 6.0\nnext", {1, 5, 6}, "next"},
      {"(1,2.5D7)(3,-Infinity)(5,NaN (q1))(7,+In)(9,7.)(11,3e)(13,nA)",
       {1, 3, 5, 7, 9, 11, 13},
       {}},
      {"(-0.5,0),(2,1)", {-0.5, 2}, {}},
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    for (bool on_disk : {false, true}) {
      for (const ReadCase& c : cases) {
        InputFile file(c.bytes, on_disk ? Source::disk : Source::memory);
        EXPECT_EQ(bits(read_values(file, c.values.size(), reader)), bits(c.values))
            << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(file.next_record(), c.after) << ::testing::PrintToString(c.bytes);
      }
    }
  }
  // Taken with take_or_zero, an item given no value is +0.0 instead of what it held.
  for (const ReadCase& c : cases) {
    std::vector<double> expected = c.values;
    std::replace(expected.begin(), expected.end(), kept, 0.0);
    InputFile file(c.bytes);
    EXPECT_EQ(bits(read_values(file, c.values.size(), read_in_pieces_or_zero)), bits(expected))
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(file.next_record(), c.after) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ReadReals, ARecordOfAMillionCharacters) {
  InputFile file(std::string(1000000, ' ') + "1.5,2.5\t3.5" + std::string(1000000, ' ') +
                 "4.5\nnext");
  EXPECT_EQ(read_values(file, 4), (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  EXPECT_EQ(file.next_record(), "next");
}

// A Hessian-sized read: random layouts of values, separators and line ends over many blocks,
// read in one go and then group by group.
TEST(ReadReals, ManyValuesInAnyLayout) {
  std::mt19937 rng(2024);
  auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* separators[] = {" ", "  ", ",", " , ", "\t", "\t,"};
  std::string bytes = "header\n";
  std::vector<double> values;
  for (int record = 0; record < 6000; ++record) {
    const int count = 1 + below(9);
    for (int i = 0; i < count; ++i) {
      const double value = (below(2000001) - 1000000) / 64.0;  // exact in both forms below
      char text[40];
      std::snprintf(text, sizeof text, below(2) == 0 ? "%.6f" : "%.12E", value);
      bytes += i == 0 ? (below(2) == 0 ? "" : " ")
                      : separators[below(static_cast<int>(std::size(separators)))];
      bytes += text;
      values.push_back(value);
    }
    bytes += below(4) == 0 ? "\r\n" : "\n";
  }
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    InputFile file(bytes);
    skip_record(file.reader());
    EXPECT_EQ(read_values(file, values.size(), reader), values);
    EXPECT_EQ(file.next_record(), std::nullopt);
  }
}

// Long fractions, [-]d. and 8 to 18 digits after the point, in records of any width and
// spacing, with now and then another separator, a carriage return, a blank record or a value of
// another form, and the file's last value right at its end: both readers give strtod's values.
TEST(ReadReals, LongFractionsInAnyLayout) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  std::mt19937 rng(77);
  auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* separators[] = {" ",  "   ", "    ", "        ",
                              "\t", " ,",  " \r ", "                   "};
  const char* record_ends[] = {"\n", "\r\n", "\n\n", " \n", "\n  \n"};
  std::string bytes;
  std::vector<double> values;
  for (int record = 0; record < 4000; ++record) {
    const int count = 1 + below(8);
    for (int i = 0; i < count; ++i) {
      std::string text = below(2) == 0 ? "-" : "";
      text += static_cast<char>('0' + below(10));
      text += '.';
      const int fraction = below(20) == 0 ? 1 + below(20) : 8 + below(11);
      for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + below(10));
      if (below(50) == 0) text += "D-02";
      bytes += i == 0 ? (below(3) == 0 ? "" : "   ") : separators[below(below(4) == 0 ? 8 : 3)];
      bytes += text;
      for (char& c : text) c = c == 'D' ? 'e' : c;
      values.push_back(std::strtod(text.c_str(), nullptr));
    }
    if (record != 3999) bytes += record_ends[below(below(4) == 0 ? 5 : 1)];
  }
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    InputFile file(bytes);
    EXPECT_EQ(bits(read_values(file, values.size(), reader)), bits(values));
    EXPECT_EQ(file.next_record(), std::nullopt);
  }
}

TEST(ReadReals, GroupAfterGroupEachOnItsOwnRecord) {
  InputFile file("1 2 3 surplus\n4,5\n6\n7 8 9\n");
  EXPECT_EQ(read_values(file, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(read_values(file, 3), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(read_values(file, 3), (std::vector<double>{7, 8, 9}));
}

TEST(SkipRecord, ConsumesOneRecordWhateverItHolds) {
  InputFile file("abc , / 'x\n\n(1,\n'open\n");
  for (int i = 0; i < 4; ++i) skip_record(file.reader());
  EXPECT_EQ(file.next_record(), std::nullopt);
}

struct FailCase {
  std::string bytes;
  std::size_t count;  // reals asked for
  int number;
};

// A quoted string of `length` x's. Built by appending: GCC 12 at -O3 sees a false overlap
// (-Wrestrict) in "'" + std::string.
std::string quoted_xs(std::size_t length) {
  std::string text = "'";
  text.append(length, 'x');
  return text += '\'';
}

TEST(ReadRealsDeathTest, FailuresNameTheConnection) {
  const FailCase cases[] = {
      // syntax
      {"1.0 2.0 3.0abc", 3, 59},
      {"1.0 2.0 3.0x1", 3, 59},
      {"1.0 2.0 --3.0", 3, 59},
      {"1.0 2.0 .", 3, 59},
      {"1.0 2.0 3.0\r\r\n", 3, 59},  // one carriage return stays after the 3.0
      {"1.0;2.0", 2, 59},
      {"1: 2 3", 1, 59},  // ":" follows "9" in ASCII: no digit
      {"(1.0,2:)", 1, 59},
      {"1.0 2.0 ab", 3, 59},
      {"1.2.3", 1, 59},
      {"1E5E5", 1, 59},
      {"1.0E+", 1, 59},
      {"+", 1, 59},
      {"1-", 1, 59},
      {".E5", 1, 59},
      {"1N", 1, 59},
      {"+-Inf", 1, 59},
      {"*5", 1, 59},
      {"2*3*4", 2, 59},
      {"2*\r 5", 2, 59},
      {"1.0 )", 2, 59},
      // A ")" ends a named value, and it stands outside a pair.
      {"NaN) 1.0", 2, 59},
      {"1.0 -Infinity) 2.0", 3, 59},
      {"(1.0 2.0)", 1, 59},
      {"(1.0,2.0", 1, 59},
      {"(1.0,\n2.0\n", 1, 59},
      {"(1.0,2.0 3.0)", 1, 59},
      {"(1.0,.5)", 1, 59},
      {"(1.0,1E-5)", 1, 59},
      {"(1.0,(2.0))", 1, 59},
      {"((1.0,2.0),3.0)", 1, 59},
      {"(1.0,INFX)", 1, 59},
      {"(1.0,NAN(x)", 1, 59},
      {"(1.0,nan(x 2 3 4 5 6 7 8 9", 1, 59},  // the payload is never closed
      {"(2*1.0,2.0)", 1, 59},
      {"'abc", 1, 59},
      {"'abc\n'' def\n", 1, 59},
      {quoted_xs(2050), 1, 59},
      // conversion, strings, logicals
      {"1.0 2.0 T", 3, 64},
      {"f", 1, 64},
      {".true.", 1, 64},
      {".F", 1, 64},
      {"2*t", 1, 64},
      {"1.0 2.0 '3.0'", 3, 64},
      {"'it''s\nstill '' the \"same\"' 1.0", 1, 64},
      {quoted_xs(2049), 1, 64},
      {"\"a\"", 1, 64},
      {"1.8E+308", 1, 64},
      {"infinite", 1, 64},
      {"NAN(", 1, 64},
      {"1.5*2", 1, 64},
      {"0*1.0", 1, 64},
      {"-1*1.0", 1, 64},
      {"(1.0E999,2)", 1, 64},
      // the values run out
      {"1.0 2.0", 3, 24},
      {"1.0 2.0\n\n", 3, 24},
      {"1.0 2.0\n\x1a\n3.0\n", 3, 24},
      {"1.0,", 2, 24},
      {"(", 1, 24},
      {"", 0, 24},
  };
  for (const auto& [name, reader] : readers) {
    for (const FailCase& c : cases) {
      EXPECT_EXIT(
          {
            InputFile file(c.bytes);
            read_values(file, c.count, reader);
          },
          ::testing::ExitedWithCode(c.number), report(c.number, "unit 10, file /memory/hessian"))
          << name << " " << ::testing::PrintToString(c.bytes);
    }
  }
}

// How a read ends, found in a child process so that a failure ends only the child: the values
// bit for bit and the record the next read starts on, or the exit status and the report's first
// line.
struct Outcome {
  int status;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ": " << ::testing::PrintToString(outcome.text);
}

Outcome outcome_of(const std::string& bytes, std::size_t count, RealsReader reader) {
  const testing::ChildEnd end = testing::run_in_child([&] {
    std::string text;
    {
      InputFile file(bytes);
      for (std::uint64_t value : bits(read_values(file, count, reader)))
        text += std::to_string(value) + " ";
      text += file.next_record().value_or("(none)");
    }
    const bool written =
        ::write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written) ::_exit(100);
  });
  if (end.status < 0) return {-1, "killed by a signal"};
  return {end.status, end.status == 0 ? end.err : end.err.substr(0, end.err.find('\n'))};
}

// Plain numbers, most next to one of the plain path's limits, texts that only start like one and
// values that are not numbers, each followed by the end of its record or by bytes that can end or
// continue a number, read as the last item (where nothing after the value is looked at) and with
// one item after it: read_reals and the general path give the same values, or fail
// alike.
TEST(ReadReals, PlainPathAgreesWithTheGeneralPath) {
  const std::string numbers[] = {
      "-0.0123456789",
      // long fractions, [-]d. and 8 to 18 digits, and either side of their limits
      "0.33097021",
      "-0.3309702",
      "9.007199254740991",
      "9.007199254740992",
      "-0.123456789012345678",
      "0.1234567890123456789",
      "+0.0123456789",
      "-12.0123456789",
      "0.1234567890123D-03",
      "+.5",
      "5.",
      "-0",
      "-0.0",
      "7",
      "1.5-3",
      "1+2",
      "0009007199254740991",
      "00009007199254740991",
      "9007199254740991",
      "9007199254740992",
      "12345678901234567890",
      "1E22",
      "1E23",
      "1.5E-21",
      "1.5E-22",
      "2.5d+022",
      "2.5d+0022",
      "1q-999",
      "1E",
      "1.0E+",
      "1.2.3",
      "1E5E5",
      ".",
      "-",
      "Infinity",
      "nan",
      "1.8E+308",
      "(1.5,2)",
      "2*-0.5",
  };
  const std::string followers[] = {
      "\n", "\r\n", "",  "\t", ",", " ,",  ",,", "/", ")",  "*",    "*2",  "(", "(1,2)", "x",
      "E",  "e5",   "d", "+",  "-", "+-1", ".",  "5", "\r", "\r\r", "\0"s, ";", "'",     "\x1a",
  };
  int reads = 0;
  int failures = 0;
  for (const std::string& number : numbers) {
    for (const std::string& follower : followers) {
      const std::string bytes = "4.0 " + number + follower + " 5.0,\n6.0\nnext\n";
      for (std::size_t count : {2u, 3u}) {
        const Outcome plain = outcome_of(bytes, count, read_reals);
        const Outcome general = outcome_of(bytes, count, detail::read_reals_by_general_path);
        EXPECT_EQ(plain, general) << count << " items from " << ::testing::PrintToString(bytes);
        ++reads;
        failures += general.status != 0;
      }
    }
  }
  std::printf("[ plain    ] %d reads, %d ended well, %d failed\n", reads, reads - failures,
              failures);
  // Both kinds of outcome, so that the comparison means something either way.
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, reads);
}

// The records after a read's first are read in place, in the reader's buffer, until something
// other than blanks, record ends and long fractions comes. Each piece below is
// one of those, a stop, or both, between records of the files' values, with more records after
// it or right at the end of the file: read with every count of items from one to past the values
// there, read_reals and the general path give the same values and next record, or fail alike.
TEST(ReadReals, RecordsReadInPlaceAgreeWithTheGeneralPath) {
  const std::string pieces[] = {
      // record ends and blanks
      "-0.0123456789\n",
      "-0.0123456789\r\n",
      "-0.0123456789 \n",
      "-0.0123456789 \r\n",
      "\n",
      "\r\n",
      "   \n",
      "\t\r\n",
      "\r\r\n",
      " \r -0.0123456789\n",
      "\r-0.0123456789\n",
      "\t-0.0123456789\t\n",
      // spaces, taken a word at a time: a whole word of them, and bytes one bit from a space
      "        -0.0123456789\n",
      "           \n",
      "  \xa0-0.0123456789\n",
      "       \x21-0.0123456789\n",
      // the end of the file, and records that only look like it
      "\x1a\n",
      "\x1a\r\n",
      "\x1a",
      "\x1a\x1a\n",
      " \x1a\n",
      "\x1a -0.0123456789\n",
      // a last line without a line feed
      "-0.0123456789",
      "-0.0123456789\r",
      "-0.0123456789 ",
      // carriage returns that stay, separators, other forms, texts that only start like one
      "-0.0123456789\r\r\n",
      "-0.0123456789\r 1.5\n",
      "-0.0123456789,\n",
      ",-0.0123456789\n",
      "-0.0123456789/\n",
      "-0.0123456789 /\n",
      "1.5 -0.1234567890123D-03\n",
      "2*-0.0123456789\n",
      "-0.123456789012345678\n",
      "0.1234567890123456789\n",
      "9.007199254740993\n",
      "-0.12345678\n",
      "0.1234567\n",
      "-0.0123456789E-02\n",
      "-0.0123456789x\n",
      "0.12345678\0\n"s,
  };
  const std::string tails[] = {"", "    0.2500000000   -0.7500000000\nnext\n"};
  for (const std::string& piece : pieces) {
    for (const std::string& tail : tails) {
      const std::string bytes = "0.5\n    0.3309702159   -0.4051767146\n" + piece + tail;
      for (std::size_t count = 1; count <= 8; ++count) {
        EXPECT_EQ(outcome_of(bytes, count, read_reals),
                  outcome_of(bytes, count, detail::read_reals_by_general_path))
            << count << " items from " << ::testing::PrintToString(bytes);
      }
    }
  }
}

// Read after read, a few items each, over a file of many blocks: the files' values five to a
// record, now and then a CR-LF, a blank record or a value of another form, and two records longer
// than two blocks, one read through and one where a read stops early. The first record's width
// goes over a whole record's, so that the end of a block falls at every place of a record and of
// a value. Each read stops within a record or at its end and the next starts on the following
// record: both readers give strtod's values, and leave the same record after the last read.
TEST(ReadReals, ReadAfterReadOverBlocksAndLongRecords) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  std::mt19937 rng(13);
  auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  struct Record {
    std::string text;
    std::vector<double> values;
  };
  std::vector<Record> records;
  const int long_records[] = {400, 700};
  for (int r = 0; r < 1200; ++r) {
    const bool long_record = r == long_records[0] || r == long_records[1];
    const int count = long_record ? 9000 : below(40) == 0 ? 0 : 5;
    Record record;
    for (int i = 0; i < count; ++i) {
      std::string text = below(2) == 0 ? "-" : "";
      text += static_cast<char>('0' + below(10));
      text += '.';
      const int fraction = below(4) == 0 ? 8 + below(12) : 10;
      for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + below(10));
      if (below(100) == 0) text += "D-02";
      const std::size_t spaces = below(5) == 0      ? 1 + static_cast<std::size_t>(below(12))
                                 : text.size() < 16 ? 16 - text.size()
                                                    : 1;
      record.text += std::string(spaces, ' ') + text;
      for (char& c : text) c = c == 'D' ? 'e' : c;
      record.values.push_back(std::strtod(text.c_str(), nullptr));
    }
    records.push_back(record);
  }
  std::string body;
  for (std::size_t r = 0; r < records.size(); ++r)
    body += records[r].text + (r % 7 == 3 ? "\r\n" : "\n");
  body += "no more values\n";
  const std::size_t counts[] = {7, 5, 1, 3, 12, 4};
  for (std::size_t shift = 0; shift <= 81; ++shift) {
    const std::string bytes = std::string(shift, ' ') + "header\n" + body;
    for (const auto& [name, reader] : readers) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(shift);
      InputFile file(bytes);
      skip_record(file.reader());
      std::size_t next = 0;  // the record the next read starts on
      for (std::size_t read = 0;; ++read) {
        std::size_t wanted = counts[read % std::size(counts)];
        if (next == static_cast<std::size_t>(long_records[0])) wanted = 9003;
        std::vector<double> want;
        std::size_t last = next;
        for (; last < records.size() && want.size() < wanted; ++last) {
          for (double value : records[last].values) {
            if (want.size() < wanted) want.push_back(value);
          }
        }
        if (want.size() < wanted) break;
        ASSERT_EQ(bits(read_values(file, wanted, reader)), bits(want)) << "read " << read;
        next = last;
      }
      EXPECT_EQ(file.next_record(), next < records.size() ? records[next].text : "no more values");
    }
  }
}

// Long fractions with the most digits the scan takes (18 after the point, the significand below
// 2^53 through leading zeros), and with more, at every place before and across the end of the
// first block, after runs of blanks of every length up to two words,
// ended by a line feed or by a carriage return and a line feed (the run looks at the byte after
// a carriage return): both readers give strtod's values, and the next read starts on the record
// after them. Read once more with the value after them in the same read, the run goes on past
// the line end (which may be the last bytes of the block). A debug build asserts that the run
// looks at no byte past those read; the sanitizer build stops at any byte past the buffer.
TEST(ReadReals, LongValuesAtTheEndOfABlock) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  const std::string numbers[] = {"-0.001234567890123456", "-0.123456789012345678",
                                 "0.1234567890123456789", "-0.12345678901234567890",
                                 "0.1234567890123456"};
  const std::size_t block = RecordReader::block_size;
  for (const std::string& number : numbers) {
    const double value = std::strtod(number.c_str(), nullptr);
    for (const std::string line_end : {"\n", "\r\n"}) {
      for (std::size_t first = block - 56; first < block; ++first) {
        for (std::size_t blanks = 0; blanks <= 16; ++blanks) {
          const std::string bytes = std::string(first - 4, ' ') + "0.5\n" +
                                    std::string(blanks, ' ') + number + line_end + "0.25\nnext\n";
          for (const auto& [name, reader] : readers) {
            InputFile file(bytes);
            ASSERT_EQ(bits(read_values(file, 2, reader)), bits({0.5, value}))
                << name << " " << number << " " << first << " " << blanks << " "
                << ::testing::PrintToString(line_end);
            EXPECT_EQ(read_values(file, 1, reader), std::vector<double>{0.25});
            EXPECT_EQ(file.next_record(), "next");
            InputFile in_one_read(bytes);
            ASSERT_EQ(bits(read_values(in_one_read, 3, reader)), bits({0.5, value, 0.25}))
                << name << " " << number << " " << first << " " << blanks << " "
                << ::testing::PrintToString(line_end);
            EXPECT_EQ(in_one_read.next_record(), "next");
          }
        }
      }
    }
  }
}

TEST(SkipRecordDeathTest, NoRecordLeftIs24) {
  for (const std::string bytes : {"", "\x1a", "\x1a\r\n", "only\n"}) {
    EXPECT_EXIT(
        {
          InputFile file(bytes);
          if (bytes == "only\n") skip_record(file.reader());
          skip_record(file.reader());
        },
        ::testing::ExitedWithCode(24), report(24, "unit 10, file /memory/hessian"))
        << ::testing::PrintToString(bytes);
  }
}

std::string argument(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

TEST(ReadCountArgument, OneIntegerFromTheText) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"12", 12},
      {"   12   ", 12},
      {"+12", 12},
      {"12,13", 12},
      {"12 abc", 12},
      {"12/", 12},
      {"\t\n12", 12},
      {"3.9", 3},
      {"-3.9", -3},
      {"1e3", 1000},
      {"0.5", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", 2147483647},
      {"2*7", 7},
      {"1*-4", -4},
      {"(5,x", 5},
      {"( 6", 6},
      {"(7,8)", 7},
  };
  for (const auto& [text, value] : cases) {
    std::int32_t target = -1;
    read_count_argument(argument(text), target);
    EXPECT_EQ(target, value) << ::testing::PrintToString(text);
  }
}

TEST(ReadCountArgumentDeathTest, FailuresNameTheInternalRead) {
  const std::pair<std::string, int> cases[] = {
      {"", 24},       {"\t \n", 24},      {",", 24},        {"/", 24},   {"2*", 24},
      {", 5", 24},    {"(", 24},          {"12abc", 59},    {"T", 59},   {".true.", 59},
      {"12\n", 59},   {"'abc", 59},       {"'ab\ncd'", 59}, {")", 59},   {"--1", 59},
      {"'5'", 64},    {"2147483648", 64}, {"1+2", 64},      {"INF", 64}, {"n", 64},
      {"3.0E+9", 64}, {"1.5*2", 64},      {"0*5", 64},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EXIT(
        {
          std::int32_t target = 0;
          read_count_argument(argument(text), target);
        },
        ::testing::ExitedWithCode(number),
        report(number, "unit -5, file Internal List-Directed Read"))
        << ::testing::PrintToString(text);
  }
}

// What `body` gives, run in a child: its text, or the number the child ended with (a failure's).
std::string outcome_in_child(const std::function<std::string()>& body) {
  const testing::ChildEnd end = testing::run_in_child([&] {
    const std::string text = body();
    const bool written =
        ::write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written) ::_exit(100);
  });
  return end.status == 0 ? end.err : std::to_string(end.status);
}

// The two reals a read of a file holding `bytes` leaves ("4 kept": the second got no value), or
// the read's failure ("59").
std::string two_reals_from_file(const std::string& bytes) {
  return outcome_in_child([&] {
    InputFile file(bytes);
    std::string text;
    for (double value : read_values(file, 2)) {
      if (!text.empty()) text += ' ';
      text += value == kept ? "kept" : std::to_string(static_cast<int>(value));
    }
    return text;
  });
}

// The count an argument gives, or its failure.
std::string count_from_argument(const std::string& text) {
  return outcome_in_child([&] {
    std::int32_t target = 0;
    read_count_argument(argument(text), target);
    return std::to_string(target);
  });
}

// Every byte of the syntax table (freeform_syntax.h), and the semicolon, which is none of it, in a
// data file and in an argument, after a value and before one: a rule of the files that leaks into
// the argument read, or back, changes a row.
TEST(FreeFormSyntax, EachByteOfTheTableInAFileAndInAnArgument) {
  struct Row {
    char byte;
    const char* file_after;       // "4.0<b>5.0 6.0", two reals
    const char* file_before;      // "<b>5.0 6.0", two reals
    const char* argument_after;   // "7<b>8"
    const char* argument_before;  // "<b>7"
  };
  const Row rows[] = {
      {' ', "4 5", "5 6", "7", "7"},           {'\t', "4 5", "5 6", "7", "7"},
      {'\n', "4 5", "5 6", "59", "7"},  // in a file the end of a record
      {'\r', "59", "5 6", "59", "59"},         {',', "4 5", "kept 5", "7", "24"},
      {'/', "4 kept", "kept kept", "7", "24"}, {')', "59", "59", "7", "59"},
      {';', "59", "59", "59", "59"},
  };
  for (const Row& row : rows) {
    const std::string b(1, row.byte);
    SCOPED_TRACE(::testing::PrintToString(b));
    EXPECT_EQ(two_reals_from_file("4.0" + b + "5.0 6.0\n"), row.file_after);
    EXPECT_EQ(two_reals_from_file(b + "5.0 6.0\n"), row.file_before);
    EXPECT_EQ(count_from_argument("7" + b + "8"), row.argument_after);
    EXPECT_EQ(count_from_argument(b + "7"), row.argument_before);
  }
  for (const SyntaxRow& entry : syntax_table) {
    EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows),
                            [&](const Row& row) { return row.byte == entry.byte; }))
        << "the syntax table's byte " << ::testing::PrintToString(std::string(1, entry.byte))
        << " has no row here";
  }
}

}  // namespace
}  // namespace quillon
