// text_to_real in both profiles against the reference: the same success, and the same bits. The
// same for the general scan alone (without the plain-number path), and for the plain-number
// prefix wherever it takes one; where the scan of the files' own form takes a number, the prefix
// takes the same with the same value.

#include <cmath>
#include <cstdint>
#include <cstdio>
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
void check_plain_prefix(std::string_view text) {
  const char* end = text.data() + text.size();
  quillon::PlainReal plain = quillon::plain_real_prefix(text.data(), end);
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

// "[-]d." and 8 to 18 digits, ended by a blank or the end of the text, or nothing.
void check_long_fraction(std::string_view text) {
  const char* end = text.data() + text.size();
  quillon::PlainReal fast = quillon::plain_scan::scan_long_fraction(text.data(), end);
  if (fast.stop == nullptr) return;
  quillon::PlainReal plain = quillon::plain_real_prefix(text.data(), end);
  if (fast.stop != plain.stop || bits_of(fast.value) != bits_of(plain.value)) {
    std::fprintf(stderr, "long fraction: takes %td bytes as %a; the prefix %td bytes as %a\n",
                 fast.stop - text.data(), fast.value,
                 plain.stop == nullptr ? -1 : plain.stop - text.data(), plain.value);
    quillon_fuzz::finding("the files' form differs from the plain prefix", text);
  }
  if (fast.stop != end && *fast.stop != ' ')
    quillon_fuzz::finding("the files' form ends at a byte other than a blank", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over exactly `size` bytes on the heap: the sanitizer sees any read past them.
  std::string_view view(reinterpret_cast<const char*>(data), size);
  for (Converter convert :
       {&quillon::text_to_real, &quillon::detail::text_to_real_by_general_scan}) {
    check(convert, view, quillon::free_form_profile, "free-form");
    check(convert, view, quillon::fixed_column_profile, "fixed-column");
  }
  check_plain_prefix(view);
  check_long_fraction(view);
  return 0;
}
