/*
 * Finds the first log line that holds the key, converts a fixed slice of it and writes the number
 * to the results last, once both steps have succeeded.
 */
#include "datafiles/calculation_log.h"

#include <algorithm>
#include <string_view>

#include "datafiles/results_file.h"
#include "numtext/convert.h"
#include "run/fatal.h"
#include "run/files.h"

namespace quillon {

void find_energy_line(RecordReader& log, Line80& C80) {
  constexpr std::string_view key = "total energy";
  for (;;) {
    std::optional<std::string_view> record = log.next_record();
    if (!record) fatal_error(Failure::end_of_file, log.connection().reported_file());
    std::size_t kept = std::min(record->size(), C80.size());
    std::copy_n(record->data(), kept, C80.begin());
    // Without the fill, a short record would keep the tail of an earlier one, and the search could
    // match it.
    std::fill(C80.begin() + static_cast<std::ptrdiff_t>(kept), C80.end(), ' ');
    // The key fits in the 80 columns only when it starts in column 69 or before.
    if (std::string_view(C80.data(), C80.size()).find(key) != std::string_view::npos) return;
  }
}

double energy_from_line(const Line80& C80) {
  std::string_view field(C80.data() + 30, 24);
  // A comma in column 40 is index 9 here and leaves columns 31-39; without one, all 24 stay.
  field = field.substr(0, field.find(','));
  RealConversion energy = text_to_real(field.data(), field.size(), fixed_column_profile);
  if (!energy.ok) fatal_error(Failure::conversion_error, formatted_read);
  return energy.value;
}

void energy_stage(const Connection& results) {
  require_input_file("xtbout");
  Connection log;
  open_input_file(log, "xtbout");
  Line80 C80;
  {
    // The reader's scope ends before its connection is closed; C80 keeps its own copy of the line.
    RecordReader records(log);
    find_energy_line(records, C80);
  }
  close_connection(log);
  double ENERGY = energy_from_line(C80);
  write_energy_record(results, ENERGY);
}

}  // namespace quillon
