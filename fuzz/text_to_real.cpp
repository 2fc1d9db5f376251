// text_to_real in both profiles against the reference: the same success, and the same bits. The
// same for the general path alone (without the plain scanner), and for the plain scanner
// wherever it takes a prefix; where the long fraction's scan in place takes a number, its value
// is the reference's for what it takes, and the plain scanner takes the same or goes on to an
// exponent.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common/reference.h"
#include "numtext/convert.h"
#include "numtext/plain_real.h"

namespace {

using quillon_fuzz::bits_of;

using Converter = quillon::RealConversion (*)(const char*, std::size_t,
                                              quillon::ConversionProfile) noexcept;

void check(Converter convert, std::string_view text, quillon::ConversionProfile profile,
           const char* name) {
  quillon::RealConversion got = convert(text.data(), text.size(), profile);
  quillon_fuzz::ExpectedReal want =
      quillon_fuzz::expected_real(text, profile.implied_decimals, profile.blanks_ignored);
  if (got.ok == want.ok && (!got.ok || bits_of(got.value) == bits_of(want.value))) return;
  std::fprintf(
      stderr, "%s profile: got ok=%d %a (%016llX), want ok=%d %a (%016llX), strtod of \"%s\"\n",
      name, got.ok, got.value, static_cast<unsigned long long>(bits_of(got.value)), want.ok,
      want.value, static_cast<unsigned long long>(bits_of(want.value)), want.strtod_text.c_str());
  quillon_fuzz::finding("text_to_real differs from the reference", text);
}

// [sign] digits [. digits] [letter [sign] digits] at the start, or nothing.
quillon::PlainReal plain_prefix(std::string_view text) {
  return quillon::plain_scan::scan(text.data(), text.data() + text.size(),
                                   quillon::free_form_profile.implied_decimals);
}

void check_plain_prefix(std::string_view text) {
  const char* end = text.data() + text.size();
  quillon::PlainReal plain = plain_prefix(text);
  if (plain.stop == nullptr) return;
  if (plain.stop <= text.data() || plain.stop > end)
    quillon_fuzz::finding("plain prefix ends outside the text", text);
  std::string_view prefix = text.substr(0, static_cast<std::size_t>(plain.stop - text.data()));
  if (prefix.find_first_not_of("+-.0123456789EeDdQq") != std::string_view::npos) {
    quillon_fuzz::finding("plain prefix takes a byte of no plain number", text);
  }
  quillon_fuzz::ExpectedReal want = quillon_fuzz::expected_real(prefix, 0, false);
  if (!want.ok || bits_of(plain.value) != bits_of(want.value)) {
    std::fprintf(stderr, "prefix of %zu bytes: got %a, want ok=%d %a\n", prefix.size(), plain.value,
                 want.ok, want.value);
    quillon_fuzz::finding("plain prefix value differs from the reference", text);
  }
}

// "[-]d." and 8 to 18 digits, or nothing, scanned in place on a copy padded with blanks to the
// scan's reach and no further: the sanitizer sees any read past the reach.
void check_long_fraction(std::string_view text) {
  const std::size_t room =
      std::max(text.size(), static_cast<std::size_t>(quillon::plain_scan::long_fraction_reach));
  const std::unique_ptr<char[]> padded(new char[room]);
  std::fill(padded.get(), padded.get() + room, ' ');
  std::copy(text.begin(), text.end(), padded.get());
  quillon::PlainReal fast = quillon::plain_scan::scan_long_fraction(padded.get());
  if (fast.stop == nullptr) return;
  const auto taken = static_cast<std::size_t>(fast.stop - padded.get());
  if (taken > text.size()) quillon_fuzz::finding("the long fraction takes a padding byte", text);
  const std::string_view part = text.substr(0, taken);
  quillon_fuzz::ExpectedReal want = quillon_fuzz::expected_real(part, 0, false);
  if (!want.ok || bits_of(fast.value) != bits_of(want.value)) {
    std::fprintf(stderr, "long fraction of %zu bytes: got %a, want ok=%d %a\n", taken, fast.value,
                 want.ok, want.value);
    quillon_fuzz::finding("the long fraction's value differs from the reference", text);
  }
  quillon::PlainReal plain = plain_prefix(text);
  // The plain scanner takes the same, unless an exponent follows (which it takes or refuses).
  const bool same_stop = plain.stop == text.data() + taken;
  if (same_stop ? bits_of(plain.value) != bits_of(fast.value)
                : taken == text.size() || !quillon::is_exponent_letter(text[taken])) {
    quillon_fuzz::finding("the long fraction differs from the plain scanner", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over exactly `size` bytes on the heap: the sanitizer sees any read past them.
  std::string_view view(reinterpret_cast<const char*>(data), size);
  for (Converter convert :
       {&quillon::text_to_real, &quillon::detail::text_to_real_by_general_path}) {
    check(convert, view, quillon::free_form_profile, "free-form");
    check(convert, view, quillon::fixed_column_profile, "fixed-column");
  }
  check_plain_prefix(view);
  check_long_fraction(view);
  return 0;
}
