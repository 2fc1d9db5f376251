#pragma once
// Free-form input: values separated by blanks or commas, laid out in any way over records.

#include <cstdint>
#include <span>
#include <string_view>

#include "numtext/records.h"

namespace quillon {

// NATOM and NORDER from their 80-character argument texts (unit -5, "Internal List-Directed Read").
// A read that gives the target no value (no value at all, or a first value that is a null or a
// slash) fails with 24.
void read_count_argument(std::string_view text, std::int32_t& target);

// Consumes exactly one record, whatever it holds; no record left is failure 24.
void skip_record(RecordReader& unit);

// One read of real items, in the order given: starts on a fresh record and leaves the unit at
// the record after the last one it looked at. Items given no value (null, slash) keep theirs.
void read_reals(RecordReader& unit, std::span<double> targets);

}  // namespace quillon
