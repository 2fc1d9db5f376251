// text_to_integer against a plain reading of its rules, and the truncating read of a real-form
// text into an integer against the real reference.

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/reference.h"
#include "numtext/convert.h"

namespace {

void check(const char* what, quillon::IntegerConversion got, quillon_fuzz::ExpectedInteger want,
           std::string_view text) {
  if (got.ok == want.ok && (!got.ok || got.value == want.value)) return;
  std::fprintf(stderr, "%s: got ok=%d %d, want ok=%d %d\n", what, got.ok, got.value, want.ok,
               want.value);
  quillon_fuzz::finding("integer conversion differs from the reference", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over exactly `size` bytes on the heap: the sanitizer sees any read past them.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check("text_to_integer", quillon::text_to_integer(text.data(), size),
        quillon_fuzz::expected_integer(text), text);
  check("real_text_to_integer", quillon::real_text_to_integer(text.data(), size),
        quillon_fuzz::expected_truncated_integer(text), text);
  return 0;
}
