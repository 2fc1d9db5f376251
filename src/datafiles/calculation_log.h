#pragma once
// The calculation log: the energy on its first "total energy" line.

#include <array>

#include "numtext/records.h"
#include "run/connection.h"

namespace quillon {

using Line80 = std::array<char, 80>;

// Reads records until the first whose first 80 characters contain "total energy", and leaves its
// 80-character image (blank-filled) in C80. A log that ends first is failure 24.
void find_energy_line(RecordReader& log, Line80& C80);

// The energy: columns 31-54 of the line, cut at a comma, read as a fixed-column field with 12
// implied decimals and blanks ignored. A field that does not convert is failure 64.
double energy_from_line(const Line80& C80);

// Tests for the log, finds the energy and writes the energy record.
void energy_stage(const Connection& results);

}  // namespace quillon
