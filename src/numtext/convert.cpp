// Text-to-number conversion.
//
// A real text is scanned once, left to right, into a RealScan: the first 38 significant digits,
// the decimal exponent of the last of them, the sign, and what kind of text it was. Converting the
// scan is a separate step. Correct rounding is left to std::from_chars, which is exact: it gets a
// short canonical text of at most 38 digits and an exponent already brought into a small range.
// Short significands with small exponents take a shortcut that needs only one rounding.
//
// Most texts are plain ("-0.0123456789", "0.1234567890123D-03"), and those within the shortcut's
// limits are taken first by the plain scanner (plain_real.h): one pass that reads the digits
// straight into a number and rounds once. Every other text goes the general way.

#include "numtext/convert.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "numtext/characters.h"
#include "numtext/plain_real.h"

namespace quillon {
namespace {

using plain_scan::eight_digit_values;
using plain_scan::max_exact_significand;
using plain_scan::scaled_once;
using plain_scan::within_one_rounding;

constexpr int digits_per_word = plain_scan::digits_in_64_bits;
constexpr int max_kept_digits = 2 * digits_per_word;
constexpr int max_exponent_digits = 6;

enum class RealKind { number, infinity, nan, invalid };
enum class ExponentRange { fits, too_large, too_small };

struct RealScan {
  RealKind kind = RealKind::number;
  bool negative = false;
  bool explicit_plus = false;
  bool zero_digit_seen = false;  // no significant digit, but a digit 0 or a blank read as 0
  int kept = 0;                  // significant digits, at most 38
  char digits[max_kept_digits];  // the kept digits as text, for the library conversion
  std::uint64_t high = 0;        // digits 1 to 19 as a number, for the shortcut
  bool low_nonzero = false;      // one of digits 20 to 38 is not 0
  // The value is ±digits × 10^exponent. Each byte of the text moves it by at most one, the
  // implied decimals by 12 and the written exponent by at most 999999: no overflow in 64 bits.
  std::int64_t exponent = 0;
  ExponentRange range = ExponentRange::fits;
};

constexpr RealConversion conversion_failure{0.0, false};

// Scanning. Every loop below stops at the first byte it does not take, and a NUL is never one of
// them; only the last check of scan_real gives the NUL its meaning as the end of the text, so
// nothing after a NUL is ever taken. The scan is inlined into each converter (always_inline) so
// that its state stays in registers: this is where the time of a conversion goes.

// Consumes `word` (lower case) if the text continues with it, letters in any case.
bool take_word(const char*& p, const char* end, std::string_view word) {
  const char* q = p;
  for (char letter : word) {
    if (q == end || (*q | 0x20) != letter) return false;
    ++q;
  }
  p = q;
  return true;
}

// After "NaN": blanks or control bytes, then "(", letters, digits and underscores, then ")".
// Anything short of that is left unconsumed.
void take_nan_payload(const char*& p, const char* end) {
  const char* q = p;
  while (q != end && is_blank_or_control(*q)) ++q;
  if (q == end || *q != '(') return;
  if (const char* after = nan_payload_end(q, end, PayloadBytes::name)) p = after;
}

// "Infinity" or "inf", and "NaN". A word that only starts like them leaves bytes behind, which
// makes the text fail.
const char* scan_special_word(const char* p, const char* end, RealScan& s) {
  if (take_word(p, end, "inf")) {
    take_word(p, end, "inity");
    s.kind = RealKind::infinity;
  } else if (take_word(p, end, "nan")) {
    take_nan_payload(p, end);
    s.kind = RealKind::nan;
  } else {
    s.kind = RealKind::invalid;
  }
  return p;
}

// The mantissa while it is being read, apart from the RealScan so that it can stay in registers.
struct Mantissa {
  std::uint64_t high = 0;
  bool low_nonzero = false;
  int kept = 0;
  std::int64_t exponent = 0;
  bool any_digit = false;
};

// One digit, wherever it falls: before the first significant digit, among the first 19, among
// digits 20 to 38, or beyond them.
void add_digit(Mantissa& m, char* kept_digits, unsigned digit, bool after_point) {
  m.any_digit = true;
  if (m.kept == 0 && digit == 0) {
    // A leading zero: not a digit of D, but a place when after the point.
  } else if (m.kept < digits_per_word) {
    m.high = m.high * 10 + digit;
    kept_digits[m.kept++] = static_cast<char>('0' + digit);
  } else if (m.kept < max_kept_digits) {
    m.low_nonzero |= digit != 0;
    kept_digits[m.kept++] = static_cast<char>('0' + digit);
  } else {
    if (!after_point) ++m.exponent;  // not kept: it only moves the magnitude by one place
    return;
  }
  if (after_point) --m.exponent;
}

// A run of digit bytes. Up to the 19th significant digit they go through tight loops, eight at a
// time where possible; the rest one by one through add_digit.
[[gnu::always_inline]] inline const char* add_digit_run(const char* p, const char* end,
                                                        bool after_point, Mantissa& m,
                                                        char* kept_digits) {
  if (m.kept == 0) {
    const char* zeros = p;
    while (p != end && *p == '0') ++p;
    if (p != zeros) {
      m.any_digit = true;
      if (after_point) m.exponent -= p - zeros;
    }
  }
  const char* run = p;
  const char* stop = p + std::min<std::ptrdiff_t>(end - p, std::max(digits_per_word - m.kept, 0));
  std::uint64_t high = m.high;
  char* out = kept_digits + m.kept;
  while (stop - p >= 8) {
    const std::uint64_t values = load_word(p) ^ repeated_byte('0');
    if (non_digit_values(values) != 0) break;
    high = high * 100000000 + eight_digit_values(values);
    std::memcpy(out, p, 8);
    out += 8;
    p += 8;
  }
  for (; p != stop && is_digit(*p); ++p) {
    high = high * 10 + digit_value(*p);
    *out++ = *p;
  }
  if (p != run) {
    m.high = high;
    m.kept += static_cast<int>(p - run);
    m.any_digit = true;
    if (after_point) m.exponent -= p - run;
  }
  for (; p != end && is_digit(*p); ++p) add_digit(m, kept_digits, digit_value(*p), after_point);
  return p;
}

// Digits, the first point and blanks, up to the first other byte. Sets `point` when it read one.
template <bool BlanksIgnored>
[[gnu::always_inline]] inline const char* scan_mantissa(const char* p, const char* end, RealScan& s,
                                                        bool& point) {
  Mantissa m;
  for (;;) {
    p = add_digit_run(p, end, point, m, s.digits);
    if (p == end) break;
    if (*p == '.' && !point) {
      point = true;
    } else if (*p == ' ') {
      if constexpr (!BlanksIgnored) add_digit(m, s.digits, 0, point);
    } else {
      break;
    }
    ++p;
  }
  s.high = m.high;
  s.low_nonzero = m.low_nonzero;
  s.kept = m.kept;
  s.exponent = m.exponent;
  s.zero_digit_seen = m.any_digit && m.kept == 0;
  return p;
}

// Starts after the exponent letter, or at the sign that ended the mantissa.
template <bool BlanksIgnored>
[[gnu::always_inline]] inline const char* scan_exponent(const char* p, const char* end,
                                                        RealScan& s) {
  bool sign_allowed = true;
  bool negative = false;
  int significant = 0;
  bool too_many = false;
  std::int64_t value = 0;
  for (; p != end; ++p) {
    unsigned digit = 0;
    if (is_digit(*p)) {
      digit = digit_value(*p);
    } else if (*p == ' ') {
      if constexpr (BlanksIgnored) continue;
    } else if (sign_allowed && (*p == '+' || *p == '-')) {
      negative = *p == '-';
      sign_allowed = false;
      continue;
    } else {
      break;
    }
    sign_allowed = false;
    if (significant == 0 && digit == 0) continue;
    if (significant == max_exponent_digits) {
      too_many = true;
    } else {
      ++significant;
      value = value * 10 + digit;
    }
  }
  if (too_many) {
    s.range = negative ? ExponentRange::too_small : ExponentRange::too_large;
  } else {
    s.exponent += negative ? -value : value;
  }
  return p;
}

template <bool BlanksIgnored>
[[gnu::always_inline]] inline RealScan scan_real(const char* p, const char* end,
                                                 int implied_decimals) {
  RealScan s;
  while (p != end && is_blank_or_control(*p)) ++p;
  if (p != end && (*p == '+' || *p == '-')) {
    s.negative = *p == '-';
    s.explicit_plus = !s.negative;
    ++p;
  }
  if constexpr (BlanksIgnored) {
    while (p != end && *p == ' ') ++p;
  }
  if (p != end && ((*p | 0x20) == 'i' || (*p | 0x20) == 'n')) {
    p = scan_special_word(p, end, s);
  } else {
    bool point = false;
    p = scan_mantissa<BlanksIgnored>(p, end, s, point);
    if (!point) s.exponent -= implied_decimals;
    if (p != end && (is_exponent_letter(*p) || *p == '+' || *p == '-')) {
      if (is_exponent_letter(*p)) ++p;
      p = scan_exponent<BlanksIgnored>(p, end, s);
    }
  }
  if constexpr (BlanksIgnored) {
    while (p != end && *p == ' ') ++p;
  }
  if (p != end && *p != '\0') s.kind = RealKind::invalid;
  return s;
}

[[gnu::always_inline]] inline RealScan scan_real(const char* text, std::size_t length,
                                                 ConversionProfile profile) {
  const char* end = text + length;
  return profile.blanks_ignored ? scan_real<true>(text, end, profile.implied_decimals)
                                : scan_real<false>(text, end, profile.implied_decimals);
}

[[gnu::always_inline]] inline bool convert_by_one_rounding(const RealScan& s, double& magnitude) {
  std::uint64_t significand = s.high;
  std::int64_t exponent = s.exponent;
  if (s.kept > digits_per_word) {
    if (s.low_nonzero) return false;
    exponent += s.kept - digits_per_word;
  }
  while (significand >= max_exact_significand && significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  if (!within_one_rounding(significand, exponent)) return false;
  magnitude = scaled_once(significand, exponent);
  return true;
}

// The kept digits and the exponent as a text "DDD...De-123" for std::from_chars. Values that are
// certainly out of range never get there, which keeps the exponent within a few hundred.
[[gnu::noinline]] RealConversion convert_by_library(const RealScan& s) {
  const double zero = s.negative ? -0.0 : 0.0;
  // The magnitude lies in [10^(top-1), 10^top).
  const std::int64_t top = s.kept + s.exponent;
  if (top > 310) return conversion_failure;
  if (top < -325) return {zero, true};

  char text[max_kept_digits + 8];
  std::memcpy(text, s.digits, static_cast<std::size_t>(s.kept));
  char* at = text + s.kept;
  *at++ = 'e';
  at = std::to_chars(at, text + sizeof text, s.exponent).ptr;

  double magnitude = 0.0;
  std::from_chars_result result = std::from_chars(text, at, magnitude);
  // Overflow and underflow come back alike; the magnitude tells them apart.
  if (result.ec == std::errc::result_out_of_range) {
    return top > 0 ? conversion_failure : RealConversion{zero, true};
  }
  if (result.ec != std::errc{}) return conversion_failure;
  return {s.negative ? -magnitude : magnitude, true};
}

[[gnu::always_inline]] inline RealConversion convert_real(const RealScan& s,
                                                          bool allow_one_rounding) {
  switch (s.kind) {
    case RealKind::invalid: return conversion_failure;
    case RealKind::infinity: {
      constexpr double infinity = std::numeric_limits<double>::infinity();
      return {s.negative ? -infinity : infinity, true};
    }
    case RealKind::nan:
      return {std::bit_cast<double>(s.explicit_plus ? std::uint64_t{0x7FF8000000000000}
                                                    : std::uint64_t{0xFFF8000000000000}),
              true};
    case RealKind::number: break;
  }
  if (s.kept == 0) return {s.negative && s.zero_digit_seen ? -0.0 : 0.0, true};
  if (s.range == ExponentRange::too_large) return conversion_failure;
  if (s.range == ExponentRange::too_small) return {s.negative ? -0.0 : 0.0, true};
  double magnitude = 0.0;
  if (allow_one_rounding && convert_by_one_rounding(s, magnitude)) {
    return {s.negative ? -magnitude : magnitude, true};
  }
  return convert_by_library(s);
}

}  // namespace

RealConversion text_to_real(const char* text, std::size_t length,
                            ConversionProfile profile) noexcept {
  const char* const end = text + length;
  const PlainReal plain = plain_scan::scan(text, end, profile.implied_decimals);
  if (plain.stop != nullptr && plain.stop == end) return {plain.value, true};
  return convert_real(scan_real(text, length, profile), true);
}

namespace detail {
RealConversion text_to_real_by_general_path(const char* text, std::size_t length,
                                            ConversionProfile profile) noexcept {
  return convert_real(scan_real(text, length, profile), true);
}

RealConversion text_to_real_by_library(const char* text, std::size_t length,
                                       ConversionProfile profile) noexcept {
  return convert_real(scan_real(text, length, profile), false);
}
}  // namespace detail

IntegerConversion text_to_integer(const char* text, std::size_t length) noexcept {
  constexpr std::int64_t largest_magnitude = std::int64_t{1} << 31;  // of a negative value
  const char* p = text;
  const char* end = text + length;
  while (p != end && *p == ' ') ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Stops growing once past every allowed magnitude, so any number of digits is safe.
  std::int64_t magnitude = 0;
  for (; p != end; ++p) {
    if (*p == ' ') continue;
    if (!is_digit(*p)) return {0, false};
    if (magnitude <= largest_magnitude) magnitude = magnitude * 10 + digit_value(*p);
  }
  if (magnitude > largest_magnitude - (negative ? 0 : 1)) return {0, false};
  return {static_cast<std::int32_t>(negative ? -magnitude : magnitude), true};
}

IntegerConversion real_text_to_integer(const char* text, std::size_t length) noexcept {
  RealConversion real = text_to_real(text, length, free_form_profile);
  // Written so that NaN fails as well.
  if (!real.ok || !(real.value > -2147483649.0 && real.value < 2147483648.0)) return {0, false};
  return {static_cast<std::int32_t>(real.value), true};
}

}  // namespace quillon
