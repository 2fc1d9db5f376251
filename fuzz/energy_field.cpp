// The calculation log's energy. The first 80 bytes of the input, blank-filled, are taken as the
// kept line C80 and read by energy_from_line; the whole input is also read as a log by
// find_energy_line. Both against the rules: the line kept is the first record whose 80-column
// image holds "total energy", and the energy is columns 31-54 cut at a comma, read with 12 implied
// decimals and blanks ignored, failure 64 when that does not convert, failure 24 for no line.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/memory_file.h"
#include "common/reference.h"
#include "common/run_ended.h"
#include "datafiles/calculation_log.h"
#include "numtext/records.h"
#include "run/connection.h"

namespace {

using quillon_fuzz::bits_of;

quillon::Line80 image_of(std::string_view record) {
  quillon::Line80 line;
  line.fill(' ');
  std::copy_n(record.begin(), std::min(record.size(), line.size()), line.begin());
  return line;
}

void check_energy(const quillon::Line80& C80) {
  std::string_view line(C80.data(), C80.size());
  double energy = 0;
  int status = quillon_fuzz::status_of([&] { energy = quillon::energy_from_line(C80); });
  std::string_view field = line.substr(30, 24);
  field = field.substr(0, field.find(','));
  quillon_fuzz::ExpectedReal want = quillon_fuzz::expected_real(field, 12, true);
  if (status != (want.ok ? 0 : 64) || (want.ok && bits_of(energy) != bits_of(want.value))) {
    std::fprintf(stderr, "got status %d %a, want ok=%d %a (strtod of \"%s\")\n", status, energy,
                 want.ok, want.value, want.strtod_text.c_str());
    quillon_fuzz::finding("energy_from_line differs from the rules", line);
  }
}

void check_log(std::string_view log) {
  quillon::Connection connection{quillon::input_unit, "/fuzz/xtbout",
                                 quillon_fuzz::memory_file(log)};
  quillon::Line80 C80;
  int status = quillon_fuzz::status_of([&] {
    quillon::RecordReader records(connection);
    quillon::find_energy_line(records, C80);
  });
  std::optional<quillon::Line80> want;
  for (std::string_view record : quillon_fuzz::expected_records(log)) {
    quillon::Line80 image = image_of(record);
    if (std::string_view(image.data(), image.size()).find("total energy") !=
        std::string_view::npos) {
      want = image;
      break;
    }
  }
  if (status != (want ? 0 : 24) || (want && *want != C80)) {
    std::fprintf(stderr, "got status %d\n", status);
    quillon_fuzz::finding("find_energy_line differs from the rules", log);
  }
  if (want) check_energy(C80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_energy(image_of(input));
  check_log(input);
  return 0;
}
