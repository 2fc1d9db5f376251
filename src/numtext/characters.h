#pragma once
// The character classes of number texts, and the scan of a NaN's "(...)" payload, shared by the
// converter and the free-form reader. Bytes are taken as they are, with no locale: only the ASCII
// letters and digits are letters and digits.

namespace quillon {

constexpr bool is_digit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' < 10u;
}
constexpr unsigned digit_value(char c) { return static_cast<unsigned>(c - '0'); }

// c | 0x20 lands on a lower-case letter for upper- and lower-case letters alone.
constexpr bool is_letter(char c) {
  return static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20) - 'a') < 26u;
}
// `lower` (a lower-case letter) in either case.
constexpr bool is_letter(char c, char lower) {
  return (static_cast<unsigned char>(c) | 0x20) == static_cast<unsigned char>(lower);
}
constexpr bool is_exponent_letter(char c) {
  return is_letter(c, 'e') || is_letter(c, 'd') || is_letter(c, 'q');
}
constexpr bool is_blank_or_control(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What a NaN's payload may hold between its parentheses: letters, digits and underscores (the
// converter's rule), or anything but ")" (the free-form reader's, which leaves the payload's form
// to the converter).
enum class PayloadBytes { name, any };

// Just past the ")" that closes the payload opening at `open` (*open is "("), or nullptr when the
// text ends, or a byte outside `bytes` comes, before it.
constexpr const char* nan_payload_end(const char* open, const char* end, PayloadBytes bytes) {
  const char* p = open + 1;
  while (p != end && *p != ')' &&
         (bytes == PayloadBytes::any || is_letter(*p) || is_digit(*p) || *p == '_')) {
    ++p;
  }
  return p != end && *p == ')' ? p + 1 : nullptr;
}

}  // namespace quillon
