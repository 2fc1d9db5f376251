#pragma once
// Text-to-number conversion: number texts into binary64 reals and signed 32-bit integers.
// The converters never report a failure themselves; they return a flag and the caller reports it.

#include <cstddef>
#include <cstdint>

namespace quillon {

struct ConversionProfile {
  int implied_decimals;  // used only when the text has no decimal point
  bool blanks_ignored;   // on: a blank is skipped; off: a blank inside the number is the digit 0
};

// Every real value of free-form input, and real-form texts read into integers.
inline constexpr ConversionProfile free_form_profile{0, false};
// The energy field of the calculation log.
inline constexpr ConversionProfile fixed_column_profile{12, true};

struct RealConversion {
  double value;
  bool ok;
};

struct IntegerConversion {
  std::int32_t value;
  bool ok;
};

// `text` need not be terminated. `length` may be 0. For the real converter a NUL byte ends the
// text early; for the integer converter a NUL is a byte like any other that is not a digit.
RealConversion text_to_real(const char* text, std::size_t length,
                            ConversionProfile profile) noexcept;
IntegerConversion text_to_integer(const char* text, std::size_t length) noexcept;

// A real-form text read into an integer: converted with the free-form profile, then truncated
// toward zero. A truncated value outside the 32-bit range fails.
IntegerConversion real_text_to_integer(const char* text, std::size_t length) noexcept;

namespace detail {
// text_to_real without the plain scanner: every text goes the general way. Lets the tests hold
// the two side by side.
RealConversion text_to_real_by_general_path(const char* text, std::size_t length,
                                            ConversionProfile profile) noexcept;
// The general scan without its shortcut for short significands and small exponents either: every
// number goes through the correctly rounded library conversion.
RealConversion text_to_real_by_library(const char* text, std::size_t length,
                                       ConversionProfile profile) noexcept;
}  // namespace detail

}  // namespace quillon
