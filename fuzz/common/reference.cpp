/*
 * Works out, independently of the converters, what a text or a whole file must give, so that a
 * fuzz target can compare results. A real passes through sign, special words, mantissa and
 * exponent, is rebuilt as plain digits with an E exponent, and goes to strtod for the rounding.
 * Integers are collected as digit strings and checked for range before conversion, and a real read
 * into an integer goes through the real path first. The functions keep no state between calls; a
 * mismatch ends in finding, which aborts.
 */
#include "common/reference.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace quillon_fuzz {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_exponent_letter(char c) { return lower(c) == 'e' || lower(c) == 'd' || lower(c) == 'q'; }
// Lowers the text alone, so `word` must be given in lower case.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

ExpectedReal failure() { return {false, 0.0, {}}; }

// "inf", "infinity" or "nan" with its payload at the start of `rest`; the bytes they take, or 0.
std::size_t special_word_length(std::string_view rest, bool& nan) {
  nan = false;
  // The longer word is tried first: matching "inf" in "infinity" would leave "inity" over, and the
  // caller refuses leftovers.
  if (starts_with_word(rest, "infinity")) return 8;
  if (starts_with_word(rest, "inf")) return 3;
  if (!starts_with_word(rest, "nan")) return 0;
  nan = true;
  std::size_t j = 3;
  while (j < rest.size() && (rest[j] == ' ' || (rest[j] >= 9 && rest[j] <= 13))) ++j;
  if (j == rest.size() || rest[j] != '(') return 3;
  ++j;
  while (j < rest.size() && (is_digit(rest[j]) ||
                             (lower(rest[j]) >= 'a' && lower(rest[j]) <= 'z') || rest[j] == '_')) {
    ++j;
  }
  // An unclosed or ill-formed payload counts as not taken, so its parenthesis is left over and the
  // caller fails the text.
  return j < rest.size() && rest[j] == ')' ? j + 1 : 3;
}

}  // namespace

// Comparing bits tells -0.0 from 0.0 and lets equal NaNs match, which == does not.
std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

ExpectedReal expected_real(std::string_view text, int implied_decimals, bool blanks_ignored) {
  text = text.substr(0, text.find('\0'));
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_ignored_blanks = [&] {
    if (blanks_ignored) {
      while (i < n && text[i] == ' ') ++i;
    }
  };
  while (i < n && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  // Kept apart from `negative` because a NaN without a sign is treated differently from one with a
  // plus.
  bool plus = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    plus = !negative;
    ++i;
  }
  skip_ignored_blanks();

  if (i < n && (lower(text[i]) == 'i' || lower(text[i]) == 'n')) {
    bool nan = false;
    std::size_t taken = special_word_length(text.substr(i), nan);
    if (taken == 0) return failure();
    i += taken;
    skip_ignored_blanks();
    if (i < n) return failure();
    if (nan) {
      // The sign bit is clear only after an explicit plus; "nan" and "-nan" both set it.
      std::uint64_t bits = plus ? 0x7FF8000000000000u : 0xFFF8000000000000u;
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return {true, value, {}};
    }
    return {true, negative ? -HUGE_VAL : HUGE_VAL, {}};
  }

  // The mantissa's digits, a blank read as 0 when blanks are not ignored.
  std::string digits;
  bool point = false;
  long long after_point = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == ' ' && blanks_ignored) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(c) && c != ' ') break;
    digits += c == ' ' ? '0' : c;
    if (point) ++after_point;
  }

  std::string exponent_digits;
  bool exponent_negative = false;
  // A sign alone may open the exponent, so "1+5" reads as 1E+5.
  if (i < n && (is_exponent_letter(text[i]) || text[i] == '+' || text[i] == '-')) {
    if (is_exponent_letter(text[i])) ++i;
    bool sign_allowed = true;
    for (; i < n; ++i) {
      char c = text[i];
      if (c == ' ' && blanks_ignored) continue;
      if (sign_allowed && (c == '+' || c == '-')) {
        exponent_negative = c == '-';
        sign_allowed = false;
        continue;
      }
      if (!is_digit(c) && c != ' ') break;
      // A blank read as 0 also ends the place for a sign: "1E +5" fails unless blanks are ignored.
      sign_allowed = false;
      exponent_digits += c == ' ' ? '0' : c;
    }
  }
  skip_ignored_blanks();
  if (i < n) return failure();

  const double zero = negative ? -0.0 : 0.0;
  std::size_t first_significant = digits.find_first_not_of('0');
  if (first_significant == std::string::npos) {
    // No significant digit: negative zero only for a minus sign with a digit 0 read.
    return {true, negative && !digits.empty() ? -0.0 : 0.0, {}};
  }
  // With all zeros the search gives npos and the erase empties the string, which counts as
  // exponent 0 below.
  exponent_digits.erase(0, exponent_digits.find_first_not_of('0'));
  // More than six digits are decided here by sign, zero or failure, which also keeps stoll in
  // range.
  if (exponent_digits.size() > 6) {
    if (exponent_negative) return {true, zero, {}};
    return failure();
  }
  long long exponent = exponent_digits.empty() ? 0 : std::stoll(exponent_digits);
  if (exponent_negative) exponent = -exponent;
  // A written point overrides the implied decimals: with 12 implied, "12.5" becomes 125E-1 but
  // "125" becomes 125E-12.
  exponent -= point ? after_point : implied_decimals;

  std::string significant = digits.substr(first_significant);
  // Overwritten rather than cut off, so the number keeps its magnitude.
  for (std::size_t k = 38; k < significant.size(); ++k) significant[k] = '0';
  std::string plain = (negative ? "-" : "") + significant + "E" + std::to_string(exponent);
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(plain.c_str(), &end);
  if (end != plain.c_str() + plain.size())
    finding("reference: strtod did not take its text", plain);
  // Overflow is a failure, whereas a result too small for a normal double is accepted as strtod
  // gives it.
  if (std::isinf(value)) return {false, 0.0, plain};
  return {true, value, plain};
}

// Blanks between digits are skipped, so "1 2" is 12, and a text without digits is 0.
ExpectedInteger expected_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  for (; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (!is_digit(text[i])) return {false, 0};
    digits += text[i];
  }
  digits.erase(0, digits.find_first_not_of('0'));
  // Compared as texts, so that any number of digits is safe.
  const std::string limit = negative ? "2147483648" : "2147483647";
  // At equal length without leading zeros, text order is numeric order.
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
    return {false, 0};
  }
  long long value = digits.empty() ? 0 : std::stoll(digits);
  return {true, static_cast<std::int32_t>(negative ? -value : value)};
}

// Blanks count as zeros here, so "12 " gives 120.
ExpectedInteger expected_truncated_integer(std::string_view text) {
  ExpectedReal real = expected_real(text, 0, false);
  // NaN needs its own test because both range comparisons are false for it; infinities fail the
  // range.
  if (!real.ok || std::isnan(real.value)) return {false, 0};
  double whole = std::trunc(real.value);
  // Tested after truncation, so 2147483647.9 still fits.
  if (whole < -2147483648.0 || whole > 2147483647.0) return {false, 0};
  return {true, static_cast<std::int32_t>(whole)};
}

// The records are views into `file`, whose bytes must outlive them.
std::vector<std::string_view> expected_records(std::string_view file) {
  std::vector<std::string_view> records;
  std::size_t position = 0;
  while (position < file.size()) {
    std::size_t lf = file.find('\n', position);
    std::size_t end = lf == std::string_view::npos ? file.size() : lf;
    std::string_view record = file.substr(position, end - position);
    // A final line feed adds no empty record, but an empty line between two others is kept.
    position = lf == std::string_view::npos ? file.size() : lf + 1;
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    // The carriage return is already gone, so byte 26 followed by CR LF also ends the file.
    if (record == "\x1a") break;
    records.push_back(record);
  }
  return records;
}

void finding(const char* what, std::string_view text) {
  std::fprintf(stderr, "FINDING: %s\ntext (%zu bytes): \"", what, text.size());
  // Unsigned, so bytes from 128 up print as two hex digits instead of a sign-extended value.
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace quillon_fuzz
