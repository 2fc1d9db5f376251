// format_exponent_field on any 8-byte pattern: exactly 20 bytes of the field's shape, whose digits
// and exponent are those of the C library's exact %.11e rounding, and which parses back with strtod
// to that rounding's value. The same field under flush-to-zero and denormals-are-zero.

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/reference.h"
#include "numtext/exponent_field.h"

namespace {

using quillon_fuzz::bits_of;

[[noreturn]] void fail(const char* what, double x, std::string_view field) {
  std::fprintf(stderr, "value %a (%016llX)\n", x, static_cast<unsigned long long>(bits_of(x)));
  quillon_fuzz::finding(what, field);
}

std::string format(double x) {
  // Exactly the field's width on the heap: the sanitizer sees a write past it.
  auto out = std::make_unique<char[]>(quillon::field_width);
  quillon::format_exponent_field(x, out.get());
  return {out.get(), quillon::field_width};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_finite(double x, const std::string& field) {
  const bool negative = std::signbit(x);
  if (field.compare(0, 4, negative ? " -0." : "  0.") != 0)
    fail("field does not start right", x, field);
  for (int i = 4; i < 16; ++i) {
    if (!is_digit(field[i])) fail("digit expected", x, field);
  }
  if (field[4] == '0') fail("first digit is 0", x, field);

  std::string parsed = field;
  int exponent;
  if (field[16] == 'D') {
    if ((field[17] != '+' && field[17] != '-') || !is_digit(field[18]) || !is_digit(field[19])) {
      fail("bad two-digit exponent", x, field);
    }
    parsed[16] = 'E';
    exponent = std::atoi(field.c_str() + 17);
  } else {
    if ((field[16] != '+' && field[16] != '-') || !is_digit(field[17]) || !is_digit(field[18]) ||
        !is_digit(field[19])) {
      fail("bad three-digit exponent", x, field);
    }
    exponent = std::atoi(field.c_str() + 16);
    if (exponent > -100 && exponent < 100) fail("three digits for an exponent below 100", x, field);
    parsed.insert(16, "E");
  }
  if (field[16] == 'D' && std::string_view(field).substr(17) == "-00")
    fail("exponent -00", x, field);

  // The C library rounds the exact value to nearest, ties to even: d.ddddddddddde±XX.
  char reference[40];
  std::snprintf(reference, sizeof reference, "%.11e", std::fabs(x));
  std::string digits = reference[0] + std::string(reference + 2, 11);
  int reference_exponent = std::atoi(std::strchr(reference, 'e') + 1) + 1;
  if (field.compare(4, 12, digits) != 0 || exponent != reference_exponent) {
    std::fprintf(stderr, "%%.11e gives %s\n", reference);
    fail("digits or exponent differ from the exact rounding", x, field);
  }

  double back = std::strtod(parsed.c_str(), nullptr);
  double rounded = std::strtod(reference, nullptr);
  if (bits_of(back) != bits_of(negative ? -rounded : rounded)) {
    fail("field does not parse back to the rounded value", x, field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  double x;
  std::memcpy(&x, &bits, sizeof x);

  const std::string field = format(x);
  if (std::isnan(x)) {
    if (field != std::string(17, ' ') + "NaN") fail("NaN field", x, field);
  } else if (std::isinf(x)) {
    if (field != (x < 0 ? std::string(11, ' ') + "-Infinity" : std::string(12, ' ') + "Infinity")) {
      fail("infinity field", x, field);
    }
  } else if (x == 0) {
    if (field != "  0.000000000000D+00") fail("zero field", x, field);
  } else {
    check_finite(x, field);
  }

  // Flush-to-zero and denormals-are-zero must not change a digit.
  const unsigned modes = _mm_getcsr();
  _mm_setcsr(modes | 0x8040);
  const std::string under_modes = format(x);
  _mm_setcsr(modes);
  if (under_modes != field) fail("field differs under flush-to-zero", x, under_modes);
  return 0;
}
