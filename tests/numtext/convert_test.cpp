// The text-to-number converters: tables of texts with their exact results, and a randomized
// comparison of the real converter's paths with the C library's correctly rounded strtod.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numtext/convert.h"
#include "numtext/plain_real.h"

namespace quillon {
namespace {

using namespace std::string_literals;

constexpr ConversionProfile free_form = free_form_profile;
constexpr ConversionProfile fixed_column = fixed_column_profile;

constexpr double smallest_subnormal = 0x1p-1074;
constexpr double largest_finite = 0x1.fffffffffffffp+1023;
constexpr double infinity = INFINITY;

struct RealCase {
  std::string text;
  ConversionProfile profile;
  bool ok;
  std::uint64_t bits;  // when ok
};

RealCase gives(std::string text, ConversionProfile profile, double value) {
  return {std::move(text), profile, true, std::bit_cast<std::uint64_t>(value)};
}
RealCase gives_bits(std::string text, ConversionProfile profile, std::uint64_t bits) {
  return {std::move(text), profile, true, bits};
}
RealCase fails(std::string text, ConversionProfile profile) {
  return {std::move(text), profile, false, 0};
}

std::string shown(const std::string& text) {
  std::string out = "<";
  for (char c : text.substr(0, 80)) {
    if (static_cast<unsigned char>(c) < 32) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out + (text.size() > 80 ? "...> (" + std::to_string(text.size()) + " bytes)" : ">");
}

// The plain scanner, as text_to_real takes it with the free-form profile.
PlainReal plain_prefix(const char* text, const char* end) {
  return plain_scan::scan(text, end, free_form_profile.implied_decimals);
}

std::string hex_bits(double value) {
  char out[24];
  std::snprintf(out, sizeof out, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return out;
}

// The converter, its general path and its library-only path must all give exactly the expected
// result.
void check_real_cases(const std::vector<RealCase>& cases) {
  for (const RealCase& c : cases) {
    const std::pair<const char*, RealConversion> results[] = {
        {"text_to_real", text_to_real(c.text.data(), c.text.size(), c.profile)},
        {"general path",
         detail::text_to_real_by_general_path(c.text.data(), c.text.size(), c.profile)},
        {"library path", detail::text_to_real_by_library(c.text.data(), c.text.size(), c.profile)},
    };
    for (const auto& [path, got] : results) {
      const char* profile = c.profile.blanks_ignored ? " fixed-column " : " free-form ";
      SCOPED_TRACE(path + std::string(profile) + shown(c.text));
      EXPECT_EQ(got.ok, c.ok);
      if (c.ok && got.ok) {
        EXPECT_EQ(hex_bits(got.value), hex_bits(std::bit_cast<double>(c.bits)));
      }
    }
  }
}

TEST(ConvertReal, FreeFormTexts) {
  check_real_cases({
      gives("1", free_form, 1.0),
      gives("-0.5", free_form, -0.5),
      gives(".5", free_form, 0.5),
      gives("5.", free_form, 5.0),
      gives("1.0D-3", free_form, 0.001),
      gives("1.0d-3", free_form, 0.001),
      gives("1.0E-3", free_form, 0.001),
      gives("1.0e-3", free_form, 0.001),
      gives("1.0Q-3", free_form, 0.001),
      gives("1.0q-3", free_form, 0.001),
      gives("1.5-3", free_form, 0.0015),
      gives("2.5+2", free_form, 250.0),
      gives("1E", free_form, 1.0),
      gives("1E+", free_form, 1.0),
      gives("1.0E-0000000300", free_form, 1e-300),  // leading exponent zeros are not digits
      gives("0.1E+0000000309", free_form, 1e308),
      gives_bits("0.1", free_form, 0x3FB999999999999A),
      gives("-76.347213456789", free_form, -76.347213456789),
      gives("-0.12345678901234567D-01", free_form, -0.012345678901234567),
      gives("123456789012345678901234567890", free_form, 123456789012345678901234567890.0),
      gives("1.00000000000000000000000000", free_form, 1.0),
      gives("000000000000000000000000000000000000000000012.5", free_form, 12.5),
      gives(" \t\n\v\f\r2.5", free_form, 2.5),
      // Zeros: a digit 0 keeps the minus sign; a sign, a point or an exponent alone does not.
      gives("0", free_form, 0.0),
      gives("+0.0", free_form, 0.0),
      gives("000.000E-5", free_form, 0.0),
      gives("-0.0", free_form, -0.0),
      gives("-0", free_form, -0.0),
      gives("-.0", free_form, -0.0),
      gives("-0E+1234567", free_form, -0.0),
      gives("-", free_form, 0.0),
      gives("+", free_form, 0.0),
      gives("-.", free_form, 0.0),
      gives(".", free_form, 0.0),
      gives("-E5", free_form, 0.0),
      gives("E5", free_form, 0.0),
      gives("--1", free_form, 0.0),  // a sign, then an exponent alone
      gives("+-1", free_form, 0.0),
      gives("", free_form, 0.0),
      gives(" \t\n\v\f\r", free_form, 0.0),
      // Without blanks ignored a blank inside the number is the digit 0.
      gives("1 2", free_form, 102.0),
      gives("5 ", free_form, 50.0),
      gives("- 5", free_form, -5.0),
      gives("- ", free_form, -0.0),
      gives("1. 5", free_form, 1.05),
      gives("1E1 ", free_form, 1e10),
      gives("1E 1", free_form, 1e1),
      fails("1E -1", free_form),  // the blank is an exponent digit, so the sign comes too late
      // A NUL ends the text; nothing after it counts.
      gives("1\0x"s, free_form, 1.0),
      gives("1.5\0.2"s, free_form, 1.5),
      gives("2E1\0"
            "5"s,
            free_form, 20.0),
      gives("\0"
            "5"s,
            free_form, 0.0),
      gives("-\0"
            "5"s,
            free_form, 0.0),
      // Not numbers.
      fails("1.2.3", free_form),
      fails("1.5E+-3", free_form),
      fails("1.5+-3", free_form),
      fails("1.5E3-", free_form),
      fails("1.5E3E2", free_form),
      fails("1.5E3.", free_form),
      fails("1,5", free_form),
      fails("1_000", free_form),
      fails("1\t", free_form),
      fails("2.5\n", free_form),
      fails("x", free_form),
      fails("1.5x", free_form),
      fails("---1", free_form),
      fails("0x10", free_form),
  });
}

TEST(ConvertReal, FixedColumnTexts) {
  check_real_cases({
      gives("        -76.347213456789", fixed_column, -76.347213456789),
      gives("     -76347213456789    ", fixed_column, -76.347213456789),
      gives("  - 7 6 . 3 4 7 2 1 3   ", fixed_column, -76.347213),
      gives("   -0.76347213456789D+02", fixed_column, -76.347213456789),
      gives("   -7.6347213456789-01  ", fixed_column, -0.76347213456789),
      gives("                        ", fixed_column, 0.0),
      fails("  -76.347213456789 Eh   ", fixed_column),
      // The implied decimals apply only without a point, and before the exponent.
      gives("5", fixed_column, 5e-12),
      gives("5.", fixed_column, 5.0),
      gives("1E2", fixed_column, 1e-10),
      gives("1 2 3 4 5 6 7 8 9 0 1 2 3", fixed_column, 1.234567890123),
      gives("1 . 5 E - 3  ", fixed_column, 1.5e-3),
      gives("1.5E -3", fixed_column, 1.5e-3),
      gives("-1.5 - 3", fixed_column, -1.5e-3),
      gives("", fixed_column, 0.0),
      gives("-", fixed_column, 0.0),
      gives(" -   ", fixed_column, 0.0),
      gives(".", fixed_column, 0.0),
      gives("E5", fixed_column, 0.0),
      gives("  - 0  ", fixed_column, -0.0),
      gives("  0  ", fixed_column, 0.0),
      fails("1.5E3 -", fixed_column),
      fails("1.5 x", fixed_column),
      fails("76.3\t", fixed_column),
  });
}

TEST(ConvertReal, SpecialWords) {
  constexpr std::uint64_t nan_plus = 0x7FF8000000000000;
  constexpr std::uint64_t nan_other = 0xFFF8000000000000;
  check_real_cases({
      gives("Infinity", free_form, infinity),
      gives("-INF", free_form, -infinity),
      gives("+inf", free_form, infinity),
      gives("iNfInItY", free_form, infinity),
      gives("\t-infinity", free_form, -infinity),
      gives("  - Infinity  ", fixed_column, -infinity),
      fails("infinite", free_form),
      fails("info", free_form),
      fails("infin", free_form),
      fails("infinityx", free_form),
      fails("in", free_form),
      fails("i", free_form),
      fails("inf5", free_form),
      fails("inf ", free_form),
      fails("i nf", fixed_column),
      fails("- inf", free_form),
      fails("1inf", free_form),
      fails(".inf", free_form),
      fails("Eh", free_form),
      gives_bits("NaN", free_form, nan_other),
      gives_bits("+nan", free_form, nan_plus),
      gives_bits("-NaN", free_form, nan_other),
      gives_bits("NaN(x1)", free_form, nan_other),
      gives_bits("+NaN \t(ab_9)", free_form, nan_plus),
      gives_bits("nan()", free_form, nan_other),
      gives_bits("  + nan (q)  ", fixed_column, nan_plus),
      gives_bits("nan\0(x"s, free_form, nan_other),
      fails("nan(", free_form),
      fails("nan(x", free_form),
      fails("nan(x y)", free_form),
      fails("nan(x-1)", free_form),
      fails("nan(x))", free_form),
      fails("nan(x)y", free_form),
      fails("nanx", free_form),
      fails("na", free_form),
      fails("nan ", free_form),
  });
}

TEST(ConvertReal, RoundingAndRange) {
  check_real_cases({
      // Ties go to even; only 38 significant digits decide.
      gives("9007199254740993", free_form, 0x1p53),
      gives("9007199254740995", free_form, 0x1p53 + 4),
      gives("18446744073709553664.0000000000000000001", free_form, 0x1p64),
      gives("18446744073709553664.000000000000000001", free_form, 0x1p64 + 4096),
      gives("18446744073709553664", free_form, 0x1p64),
      gives("18446744073709553665", free_form, 0x1p64 + 4096),
      // The exact halfway point between the largest finite value and 2^1024, cut to 38 digits,
      // lies below it.
      gives("17976931348623158079372897140530341507993413271003782693617377898044496829276475094664"
            "90179775872070963302864166928879109465555478519404026306574886715058206819089020007083"
            "83676273854845817711531764475730270069855571366959622842914819860834936475292719074168"
            "444365510704342711559699508093042880177904174497792",
            free_form, largest_finite),
      gives("1.7976931348623157E+308", free_form, largest_finite),
      gives("1.7976931348623158E+308", free_form, largest_finite),
      fails("1.7976931348623159E+308", free_form),
      fails("1.8E+308", free_form),
      fails("-1.8E+308", free_form),
      fails("1.0E+400", free_form),
      fails("1.0E+1234567", free_form),
      fails("1.0E+0001234", free_form),
      fails("1+999999", free_form),
      // Below the subnormal range: zero of the text's sign. Subnormals stay subnormal.
      gives("1.0E-400", free_form, 0.0),
      gives("-1.0E-400", free_form, -0.0),
      gives("1.0E-1234567", free_form, 0.0),
      gives("-1.0E-1234567", free_form, -0.0),
      gives("4.9E-324", free_form, smallest_subnormal),
      gives("2.4703282292062328E-324", free_form, smallest_subnormal),
      gives("2.4703282292062327E-324", free_form, 0.0),
      gives("-2.4703282292062327E-324", free_form, -0.0),
      gives("2.4703282292062327208828439643411068619E-324", free_form, smallest_subnormal),
      gives("2.47032822920623272088284396434110686182E-324", free_form, 0.0),
      gives("7.4109846876186981626485318930233205854E-324", free_form, smallest_subnormal),
      gives("7.4109846876186981626485318930233205855E-324", free_form, 2 * smallest_subnormal),
      gives("1E-310", free_form, 1e-310),
      gives("-2.2250738585072009E-308", free_form, -0x0.fffffffffffffp-1022),
      gives("2.2250738585072014E-308", free_form, 0x1p-1022),
      // Shortcut boundaries: 10^22 is the largest exact power of ten, 2^53 the largest significand.
      gives("4503599627370498E1", free_form, 45035996273704976.0),  // a tie, by the shortcut
      gives("4503599627370498.00000000000000000001E1", free_form, 45035996273704984.0),
      gives("9007199254740991E22", free_form, 9007199254740991e22),
      gives("9007199254740991E-22", free_form, 9007199254740991e-22),
      gives("9007199254740991E23", free_form, 9007199254740991e23),
      gives("9007199254740991E-23", free_form, 9007199254740991e-23),
      gives("9007199254740992E-22", free_form, 9007199254740992e-22),
      gives("1.2345678901234567890000000000000000000E-10", free_form, 1.234567890123456789e-10),
      gives("3.0000000000000000000000000000000000000000000E+22", free_form, 3e22),
  });
}

// The plain path's limits, with a neighbour on either side: every path gives the whole text's
// result, and `taken` says how much of the text the plain path takes (none: -1). Where it takes
// a part, its value is that of the general path on that part.
TEST(ConvertReal, PlainPathLimits) {
  struct PlainCase {
    RealCase whole;
    std::ptrdiff_t taken;
  };
  const PlainCase cases[] = {
      // at most 19 digits, leading zeros included
      {gives("0009007199254740991", free_form, 9007199254740991.0), 19},
      {gives("00009007199254740991", free_form, 9007199254740991.0), -1},
      {gives("-0.000000000000000001", free_form, -1e-18), 21},
      {gives("-0.0000000000000000001", free_form, -1e-19), -1},
      {gives("12345.67890123456789", free_form, 12345.67890123456789), -1},
      // the significand below 2^53
      {gives("9007199254740991", free_form, 0x1p53 - 1), 16},
      {gives("9007199254740992", free_form, 0x1p53), -1},
      {gives("9007199254740993", free_form, 0x1p53), -1},
      {gives("-900719925474099.1", free_form, -900719925474099.1), 18},
      {gives("900719925474099.30", free_form, 900719925474099.3), -1},
      // the decimal exponent within ±22, the point's places counted
      {gives("1E22", free_form, 1e22), 4},
      {gives("1E23", free_form, 1e23), -1},
      {gives("9007199254740991E22", free_form, 9007199254740991e22), 19},
      {gives("1.5E-21", free_form, 1.5e-21), 7},
      {gives("1.5E-22", free_form, 1.5e-22), -1},
      {gives("-.12345d-20", free_form, -.12345e-20), -1},
      {gives("0.0000000000000000000E+10", free_form, 0.0), -1},
      // one to three exponent digits, after a letter
      {gives("2.5D+022", free_form, 2.5e22), 8},
      {gives("2.5D+0022", free_form, 2.5e22), -1},
      {gives("1.0q-001", free_form, 0.1), 8},
      {gives("1E", free_form, 1.0), -1},
      {gives("1.5E+", free_form, 1.5), -1},
      {fails("1.5E+-3", free_form), -1},
      {gives("1.5-3", free_form, 0.0015), 3},
      // signs, zeros, points
      {gives("-0", free_form, -0.0), 2},
      {gives("-0.0E+5", free_form, -0.0), 7},
      {gives("+.5", free_form, 0.5), 3},
      {gives("5.", free_form, 5.0), 2},
      {gives(".", free_form, 0.0), -1},
      {gives("-", free_form, 0.0), -1},
      {gives("", free_form, 0.0), -1},
      // what follows a plain number
      {gives(" 1.5", free_form, 1.5), -1},
      {gives("1.5 ", free_form, 1.5), 3},  // the blank is a digit 0 for text_to_real
      {gives("1.5\0x"s, free_form, 1.5), 3},
      {fails("1.5*2", free_form), 3},
      {fails("1.0E12.5", free_form), 6},
      {fails("1.0E5x", free_form), 5},
      {fails("2.5\r", free_form), 3},
      {fails("1.2.3", free_form), 3},
  };
  std::vector<RealCase> wholes;
  for (const PlainCase& c : cases) {
    const std::string& text = c.whole.text;
    const PlainReal plain = plain_prefix(text.data(), text.data() + text.size());
    const std::ptrdiff_t taken = plain.stop == nullptr ? -1 : plain.stop - text.data();
    EXPECT_EQ(taken, c.taken) << shown(text);
    if (plain.stop != nullptr) {
      RealConversion part = detail::text_to_real_by_general_path(
          text.data(), static_cast<std::size_t>(taken), free_form);
      EXPECT_TRUE(part.ok) << shown(text);
      EXPECT_EQ(hex_bits(plain.value), hex_bits(part.value)) << shown(text);
    }
    wholes.push_back(c.whole);
  }
  check_real_cases(wholes);
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// One text for the word-at-a-time paths of the plain scan: a number of `whole` and `fraction`
// digits (no point when `fraction` is negative), then `follower`.
struct PlainShape {
  std::string sign;
  std::string whole;
  std::string fraction;
  bool point;
  std::string follower;

  std::string text() const { return sign + whole + (point ? "." : "") + fraction + follower; }
  std::size_t number_length() const { return text().size() - follower.size(); }
  std::string digits() const { return whole + fraction; }
  // The significand, when it has at most 19 digits and is below 2^53.
  bool significand_fits() const {
    const std::string d = digits();
    return !d.empty() && d.size() <= 19 && std::stoull(d) < (std::uint64_t{1} << 53);
  }
  // What the follower adds as an exponent ("E+05", "d-3"), or nothing.
  bool has_exponent(int& exponent) const {
    if (follower.size() < 2 || std::string("EeDd").find(follower[0]) == std::string::npos) {
      return false;
    }
    exponent = std::stoi(follower.substr(1));
    return true;
  }
};

// The part of the text that the plain scan takes by its rules (-1: none).
std::ptrdiff_t plain_length(const PlainShape& shape) {
  if (!shape.significand_fits()) return -1;
  int exponent = 0;
  const bool written = shape.has_exponent(exponent);
  exponent -= static_cast<int>(shape.fraction.size());
  if (exponent < -22 || exponent > 22) return -1;
  return static_cast<std::ptrdiff_t>(shape.number_length() + (written ? shape.follower.size() : 0));
}

// Whether the text starts with a long fraction, as scan_long_fraction takes it: "[-]d." and 8 to
// 18 digits, the significand below 2^53 (no follower starts with a digit).
bool is_long_fraction(const PlainShape& shape) {
  return shape.sign != "+" && shape.whole.size() == 1 && shape.point &&
         shape.fraction.size() >= 8 && shape.fraction.size() <= 18 && shape.significand_fits();
}

// The long fraction scanned in place at the start of `text`, copied to the heap and padded
// with blanks to the scan's reach and no further, so that the sanitizers see a load past it.
// Checks what it takes against the general path and the plain scanner; true when it takes one.
bool check_long_fraction(const std::string& text, const PlainReal& plain, const char* begin) {
  const std::size_t room =
      std::max(text.size(), static_cast<std::size_t>(plain_scan::long_fraction_reach));
  const std::unique_ptr<char[]> padded(new char[room]);
  std::fill(padded.get(), padded.get() + room, ' ');
  std::copy(text.begin(), text.end(), padded.get());
  const PlainReal fast = plain_scan::scan_long_fraction(padded.get());
  if (fast.stop == nullptr) return false;
  const auto taken = static_cast<std::size_t>(fast.stop - padded.get());
  const RealConversion general =
      detail::text_to_real_by_general_path(text.data(), taken, free_form);
  EXPECT_TRUE(general.ok);
  EXPECT_EQ(hex_bits(fast.value), hex_bits(general.value));
  // The plain scanner takes the same, unless an exponent follows (which it takes or refuses).
  if (plain.stop != nullptr && plain.stop - begin == static_cast<std::ptrdiff_t>(taken)) {
    EXPECT_EQ(hex_bits(fast.value), hex_bits(plain.value));
  } else {
    EXPECT_TRUE(is_exponent_letter(text[taken]));
  }
  return true;
}

// The word-at-a-time paths over every digit count they treat differently (whole words, the
// digits that start the next word, none), with carries (all nines), leading zeros, signs, the
// significand next to 2^53, exponents next to ±22, and what may follow a number, the text ending
// right after it included. Each text is an exact-size copy on the heap, so that the sanitizers
// see a load past its end. The plain scanner takes what its rules say, and what it takes the
// general path and strtod give alike; scan_long_fraction takes exactly the texts that start
// with its form, and what it takes the general path and the plain scanner give alike.
TEST(PlainScan, WordPathsAgreeWithTheGeneralPathAndStrtod) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  std::mt19937_64 rng(0x91a1);
  auto random_digits = [&rng](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
    return out;
  };
  const std::string followers[] = {"",    " ",   "  -0.5", "\t", ",",   "/",  ")", "E+05",
                                   "d-3", "E-9", "E+22",   "x",  "\0"s, ".5", "*", "\r"};
  long checked = 0;
  long long_fractions = 0;
  for (int whole = 0; whole <= 20; ++whole) {
    for (int fraction = -1; fraction <= 21; ++fraction) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        PlainShape shape{"", "", "", fraction >= 0, ""};
        const int f = std::max(fraction, 0);
        switch (pattern) {
          case 0: shape.whole = random_digits(whole), shape.fraction = random_digits(f); break;
          case 1:
            shape.whole = repeated('9', static_cast<std::size_t>(whole)),
            shape.fraction = repeated('9', static_cast<std::size_t>(f));
            break;
          case 2:  // leading zeros, then a digit that is not one
            shape.whole = repeated('0', static_cast<std::size_t>(whole));
            shape.fraction = f > 0 ? repeated('0', static_cast<std::size_t>(f - 1)) + "7" : "";
            break;
          default: {  // next to 2^53 = 9007199254740992, the point anywhere
            std::string d = std::to_string((std::uint64_t{1} << 53) - 1 + rng() % 3);
            if (whole + f != static_cast<int>(d.size())) continue;
            shape.whole = d.substr(0, static_cast<std::size_t>(whole));
            shape.fraction = d.substr(static_cast<std::size_t>(whole));
          }
        }
        for (const std::string sign : {"", "-", "+"}) {
          for (const std::string& follower : followers) {
            if (!shape.point && follower[0] == '.') continue;  // the point of another shape
            shape.sign = sign;
            shape.follower = follower;
            const std::string text = shape.text();
            SCOPED_TRACE(shown(text));
            const std::unique_ptr<char[]> copy(new char[text.size()]);
            std::copy(text.begin(), text.end(), copy.get());
            const char* const begin = copy.get();
            const char* const end = begin + text.size();
            ++checked;

            const PlainReal plain = plain_prefix(begin, end);
            const std::ptrdiff_t taken = plain.stop == nullptr ? -1 : plain.stop - begin;
            ASSERT_EQ(taken, plain_length(shape));
            if (plain.stop != nullptr) {
              const std::string part = text.substr(0, static_cast<std::size_t>(taken));
              const RealConversion general =
                  detail::text_to_real_by_general_path(part.data(), part.size(), free_form);
              ASSERT_TRUE(general.ok);
              EXPECT_EQ(hex_bits(plain.value), hex_bits(general.value));
              std::string for_strtod = part;
              for (char& c : for_strtod) c = (c == 'd' || c == 'D') ? 'e' : c;
              EXPECT_EQ(hex_bits(plain.value), hex_bits(std::strtod(for_strtod.c_str(), nullptr)));
            }

            const bool long_fraction = check_long_fraction(text, plain, begin);
            ASSERT_EQ(long_fraction, is_long_fraction(shape));
            long_fractions += long_fraction;
          }
        }
      }
    }
  }
  // More long fractions, with random digits: the value of each, by either scan, is strtod's.
  for (int i = 0; i < 20000; ++i) {
    const int f = 8 + static_cast<int>(rng() % 11);
    const std::string number = (rng() % 2 == 0 ? "-" : "") + random_digits(1) + "." +
                               random_digits(f) + (rng() % 2 == 0 ? "" : " ");
    SCOPED_TRACE(shown(number));
    const std::unique_ptr<char[]> copy(new char[number.size()]);
    std::copy(number.begin(), number.end(), copy.get());
    const char* const end = copy.get() + number.size();
    const PlainReal plain = plain_prefix(copy.get(), end);
    const bool long_fraction = check_long_fraction(number, plain, copy.get());
    const std::string digits = number.substr(number[0] == '-' ? 1 : 0, 1) +
                               number.substr(number.find('.') + 1, static_cast<std::size_t>(f));
    if (std::stoull(digits) < (std::uint64_t{1} << 53)) {
      ASSERT_NE(plain.stop, nullptr);
      EXPECT_EQ(hex_bits(plain.value), hex_bits(std::strtod(number.c_str(), nullptr)));
      EXPECT_TRUE(long_fraction);
      ++long_fractions;
    } else {
      EXPECT_EQ(plain.stop, nullptr);
      EXPECT_FALSE(long_fraction);
    }
    ++checked;
  }
  std::printf("[ plain    ] %ld texts, %ld long fractions\n", checked, long_fractions);
}

TEST(ConvertReal, LongTexts) {
  check_real_cases({
      gives("0." + repeated('0', 400) + "1", free_form, 0.0),
      gives("-0." + repeated('0', 400) + "1", free_form, -0.0),
      fails("1" + repeated('0', 400) + "E-1", free_form),
      gives("1" + repeated('0', 330) + "E-330", free_form, 1.0),
      gives("0." + repeated('0', 330) + "1E+331", free_form, 1.0),
      gives("1" + repeated('0', 400) + "." + repeated('7', 400) + "E-400", free_form, 1.0),
      gives(repeated('0', 1000000) + "3.5", free_form, 3.5),
      gives("1" + repeated('2', 999999) + "E-999999", free_form, 1.2222222222222222222),
      gives("0." + repeated('0', 999990) + "25E+999991", free_form, 2.5),
      // A seventh significant exponent digit puts the value out of range whatever the mantissa.
      gives("0." + repeated('0', 999990) + "1E+999999", free_form, 1e8),
      fails("0." + repeated('0', 1000000) + "1E+1000005", free_form),
      gives("1" + repeated('0', 1000000) + "E-1000002", free_form, 0.0),
      gives(repeated(' ', 100000) + "-1" + repeated(' ', 100000) + ".5" + repeated(' ', 100000),
            fixed_column, -1.5),
  });
}

struct IntegerCase {
  std::string text;
  bool ok;
  std::int32_t value;  // when ok
};

void check_integer_cases(IntegerConversion (*convert)(const char*, std::size_t),
                         const std::vector<IntegerCase>& cases) {
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(shown(c.text));
    IntegerConversion got = convert(c.text.data(), c.text.size());
    EXPECT_EQ(got.ok, c.ok);
    if (c.ok && got.ok) {
      EXPECT_EQ(got.value, c.value);
    }
  }
}

TEST(ConvertInteger, Texts) {
  check_integer_cases(
      text_to_integer,
      {
          {"42", true, 42},
          {"+007", true, 7},
          {"-2147483648", true, -2147483647 - 1},
          {"2147483647", true, 2147483647},
          {"-0", true, 0},
          {"2147483648", false, 0},
          {"-2147483649", false, 0},
          {"4294967338", false, 0},  // 2^32 + 42: wraps to 42 if the range is checked on 32 bits
          {"18446744073709551658", false, 0},  // 2^64 + 42: wraps to 42 in 64-bit arithmetic
          {"99999999999999999999999999999999999999999999", false, 0},
          {"00000000000000000000000000000000000000000042", true, 42},
          {" 12", true, 12},
          {"12 ", true, 12},
          {"1 2", true, 12},
          {"- 1 2 ", true, -12},
          {"+", true, 0},
          {"-", true, 0},
          {"", true, 0},
          {"   ", true, 0},
          {"\t12", false, 0},
          {"12\t", false, 0},
          {"\n12", false, 0},
          {"1+5", false, 0},
          {"--1", false, 0},
          {"1.0", false, 0},
          {"1e5", false, 0},
          {"1_0", false, 0},
          {"Infinity", false, 0},
          {"NaN", false, 0},
          {"1\0"s, false, 0},
      });
}

TEST(ConvertInteger, RealFormTexts) {
  check_integer_cases(real_text_to_integer, {
                                                {"3.0", true, 3},
                                                {"3e0", true, 3},
                                                {"3.99", true, 3},
                                                {"-3.99", true, -3},
                                                {"0.5", true, 0},
                                                {"-0.5", true, 0},
                                                {"2.5+2", true, 250},
                                                {"-2147483648.9", true, -2147483647 - 1},
                                                {"2147483647.9", true, 2147483647},
                                                {"2147483648.0", false, 0},
                                                {"-2147483649.0", false, 0},
                                                {"1.0E+400", false, 0},
                                                {"3.0E+9", false, 0},
                                                {"-3.0E+9", false, 0},
                                                {"Infinity", false, 0},
                                                {"-inf", false, 0},
                                                {"NaN", false, 0},
                                                {"1.2.3", false, 0},
                                            });
}

// ---- Randomized comparison with strtod ----

__extension__ typedef unsigned __int128 Wide;

std::string decimal(Wide n) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return out;
}

// A number as significant digits S (first one nonzero) and a power q: S × 10^q.
struct Number {
  bool negative;
  std::string digits;
  long long power;
};

class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string digits(int count) {
    std::string out(1, static_cast<char>('1' + uniform(0, 8)));
    while (static_cast<int>(out.size()) < count) out += static_cast<char>('0' + uniform(0, 9));
    return out;
  }

  // Any digit count up to 38, magnitudes from below the subnormals to beyond the largest value.
  Number wide() {
    int count = uniform(1, 38);
    return {coin(), digits(count), static_cast<long long>(uniform(-330, 312) - count)};
  }
  // Short significands with small powers: the converter's shortcut.
  Number short_and_small() { return {coin(), digits(uniform(1, 15)), uniform(-24, 24)}; }
  // Around the subnormal boundary, the normal boundary and the largest value.
  Number range_edge() {
    static constexpr int tops[] = {-324, -323, -322, -308, -307, 308, 309, 310};
    int count = uniform(1, 38);
    return {coin(), digits(count), tops[uniform(0, 7)] - count};
  }
  // Either side of the plain path's limits: 16 to 20 digits or a significand next to 2^53, and
  // a power of ten next to ±22.
  Number plain_edge() {
    static constexpr int powers[] = {-24, -23, -22, -21, -1, 0, 21, 22, 23, 24};
    std::string s = coin() ? digits(uniform(16, 20))
                           : decimal(static_cast<Wide>((std::int64_t{1} << 53) + uniform(-3, 3)));
    return {coin(), s, powers[uniform(0, 9)]};
  }
  // Beyond 38 digits: the value is that of the first 38 with the rest read as zeros.
  Number too_many_digits() {
    int count = uniform(39, 60);
    return {coin(), digits(count), static_cast<long long>(uniform(-330, 312) - count)};
  }
  // Exactly halfway between two neighbouring binary64 values (odd × 2^b), or one unit in the
  // last digit either side of that.
  Number near_tie() {
    constexpr std::uint64_t implicit_bit = std::uint64_t{1} << 52;
    std::uint64_t significand = implicit_bit | (rng_() & (implicit_bit - 1));
    Wide odd = 2 * static_cast<Wide>(significand) + 1;
    int b = uniform(-31, 72);
    Wide n = odd;
    if (b >= 0) {
      n <<= b;
    } else {
      for (int i = 0; i < -b; ++i) n *= 5;
    }
    n += static_cast<Wide>(uniform(-1, 1));  // -1 wraps, and the sum wraps back
    std::string text = decimal(n);
    long long power = b >= 0 ? 0 : b;
    // Trailing zeros are significant digits too.
    while (text.size() < 38 && uniform(0, 3) == 0) {
      text += '0';
      --power;
    }
    return {coin(), text, power};
  }

  // Writes `number` in one of the layouts the converter accepts: leading zeros, a point anywhere
  // or none, an exponent with any letter or a bare sign, and (blanks ignored) blanks anywhere.
  std::string layout(const Number& number, ConversionProfile profile) {
    const std::string& s = number.digits;
    const long long n = static_cast<long long>(s.size());
    std::string zeros(static_cast<std::size_t>(uniform(0, 2) == 0 ? uniform(1, 3) : 0), '0');
    std::string mantissa;
    long long after_point = 0;
    switch (uniform(0, 3)) {
      case 0:  // no point
        mantissa = zeros + s;
        after_point = profile.implied_decimals;
        break;
      case 1:  // zeros after the point
        mantissa = "." + zeros + s;
        after_point = static_cast<long long>(zeros.size()) + n;
        break;
      default: {
        int before = uniform(0, static_cast<int>(n));
        mantissa = zeros + s.substr(0, static_cast<std::size_t>(before)) + "." +
                   s.substr(static_cast<std::size_t>(before));
        after_point = n - before;
        break;
      }
    }
    const long long exponent = number.power + after_point;
    std::string text = number.negative ? "-" : (uniform(0, 3) == 0 ? "+" : "");
    text += mantissa;
    if (exponent != 0 || uniform(0, 1) == 0) {
      int style = uniform(0, 7);
      if (style < 6) text += "EeDdQq"[style];
      if (exponent < 0) {
        text += '-';
      } else if (style >= 6 || uniform(0, 1) == 0) {
        text += '+';
      }
      char written[32];
      std::snprintf(written, sizeof written, "%0*lld", uniform(1, 5),
                    exponent < 0 ? -exponent : exponent);
      text += written;
    }
    if (profile.blanks_ignored) {
      for (int blanks = uniform(0, 4); blanks > 0; --blanks) {
        text.insert(static_cast<std::size_t>(uniform(0, static_cast<int>(text.size()))), 1, ' ');
      }
    }
    return text;
  }

 private:
  bool coin() { return uniform(0, 1) == 0; }
  std::mt19937_64 rng_;
};

// The value as strtod reads it, with any digit beyond the 38th replaced by zero.
struct Reference {
  bool ok;
  double value;
};

Reference reference_value(const Number& number) {
  std::string digits = number.digits;
  for (std::size_t i = 38; i < digits.size(); ++i) digits[i] = '0';
  std::string text = (number.negative ? "-" : "") + digits + "e" + std::to_string(number.power);
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << text;
  return {!(errno == ERANGE && std::isinf(value)), value};
}

// text_to_real, its general path and its library path against strtod, and the plain scanner
// against the general path on the part of the text it takes.
TEST(ConvertReal, AgreesWithStrtod) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  TextMaker maker(0x5eed2024);
  long conversions = 0;
  long plain_prefixes = 0;  // free-form texts that start with a plain number
  long plain_texts = 0;     // those of them that are one, the plain path of text_to_real
  long mismatches = 0;
  for (int i = 0; i < 300000; ++i) {
    int kind = maker.uniform(0, 21);
    Number number = kind < 7    ? maker.wide()
                    : kind < 12 ? maker.short_and_small()
                    : kind < 16 ? maker.near_tie()
                    : kind < 18 ? maker.range_edge()
                    : kind < 20 ? maker.plain_edge()
                                : maker.too_many_digits();
    Reference expected = reference_value(number);
    for (ConversionProfile profile : {free_form, fixed_column}) {
      std::string text = maker.layout(number, profile);
      const std::pair<const char*, RealConversion> results[] = {
          {"text_to_real", text_to_real(text.data(), text.size(), profile)},
          {"general path", detail::text_to_real_by_general_path(text.data(), text.size(), profile)},
          {"library path", detail::text_to_real_by_library(text.data(), text.size(), profile)},
      };
      for (const auto& [path, got] : results) {
        ++conversions;
        bool same =
            got.ok == expected.ok && (!got.ok || std::bit_cast<std::uint64_t>(got.value) ==
                                                     std::bit_cast<std::uint64_t>(expected.value));
        if (!same && ++mismatches <= 10) {
          ADD_FAILURE() << shown(text)
                        << (profile.blanks_ignored ? " fixed-column " : " free-form ") << path
                        << ": got " << (got.ok ? hex_bits(got.value) : "failure")
                        << ", strtod gives "
                        << (expected.ok ? hex_bits(expected.value) : "overflow");
        }
      }
      if (profile.blanks_ignored) continue;
      const PlainReal plain = plain_prefix(text.data(), text.data() + text.size());
      if (plain.stop == nullptr) continue;
      ++plain_prefixes;
      const std::size_t taken = static_cast<std::size_t>(plain.stop - text.data());
      plain_texts += taken == text.size();
      RealConversion part = detail::text_to_real_by_general_path(text.data(), taken, profile);
      if (!(part.ok && std::bit_cast<std::uint64_t>(part.value) ==
                           std::bit_cast<std::uint64_t>(plain.value)) &&
          ++mismatches <= 10) {
        ADD_FAILURE() << shown(text) << " plain path: takes " << taken << " bytes as "
                      << hex_bits(plain.value) << ", the general path gives "
                      << (part.ok ? hex_bits(part.value) : "failure");
      }
    }
  }
  std::printf(
      "[ strtod   ] %ld conversions, %ld plain prefixes (%ld whole texts), %ld mismatches\n",
      conversions, plain_prefixes, plain_texts, mismatches);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quillon
