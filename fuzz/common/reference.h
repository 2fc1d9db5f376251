#pragma once
// What the converters and the record rules must give, worked out from their rules directly.
// For reals the rounding is left to the C library's strtod, which is correctly rounded: the text
// is rewritten into the plain form strtod reads the same way (exponent letter E, a letterless
// exponent given its E, blanks read as zeros or dropped, implied decimals moved into the exponent,
// digits past the 38th significant one read as zeros).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quillon_fuzz {

struct ExpectedReal {
  bool ok;
  double value;             // when ok
  std::string strtod_text;  // what strtod was given; empty when the rules decide alone
};

ExpectedReal expected_real(std::string_view text, int implied_decimals, bool blanks_ignored);

struct ExpectedInteger {
  bool ok;
  std::int32_t value;
};

// text_to_integer by its rules.
ExpectedInteger expected_integer(std::string_view text);
// A real-form text read into an integer: the real, truncated toward zero, in range.
ExpectedInteger expected_truncated_integer(std::string_view text);

// The records of a file by the record rules: lines without their line feed, one carriage return
// before it dropped, a last line without a line feed kept, a record that is the byte 26 alone
// ending the file.
std::vector<std::string_view> expected_records(std::string_view file);

std::uint64_t bits_of(double x);

// Writes the message and the text (escaped) and aborts, so that the fuzzer records the input.
[[noreturn]] void finding(const char* what, std::string_view text);

}  // namespace quillon_fuzz
