// text_to_real in both profiles against the reference: the same success, and the same bits.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/reference.h"
#include "numtext/convert.h"

namespace {

using quillon_fuzz::bits_of;

void check(std::string_view text, quillon::ConversionProfile profile, const char* name) {
  quillon::RealConversion got = quillon::text_to_real(text.data(), text.size(), profile);
  quillon_fuzz::ExpectedReal want =
      quillon_fuzz::expected_real(text, profile.implied_decimals, profile.blanks_ignored);
  if (got.ok == want.ok && (!got.ok || bits_of(got.value) == bits_of(want.value))) return;
  std::fprintf(stderr, "%s profile: got ok=%d %a (%016llX), want ok=%d %a (%016llX), strtod of \"%s\"\n",
               name, got.ok, got.value, static_cast<unsigned long long>(bits_of(got.value)), want.ok,
               want.value, static_cast<unsigned long long>(bits_of(want.value)),
               want.strtod_text.c_str());
  quillon_fuzz::finding("text_to_real differs from the reference", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over exactly `size` bytes on the heap: the sanitizer sees any read past them.
  std::string_view view(reinterpret_cast<const char*>(data), size);
  check(view, quillon::free_form_profile, "free-form");
  check(view, quillon::fixed_column_profile, "fixed-column");
  return 0;
}
