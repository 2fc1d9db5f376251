#pragma once
// The layout of the results file: the values of each of its output lists and the fields each
// takes to a record. The writers (results_file.cpp) take it from here, and so do the benchmarks,
// which count the records and bytes a run writes.

#include <cstdint>

#include "numtext/exponent_field.h"

namespace quillon::results_layout {

// ENERGY, 0, 0, 0: one record.
inline constexpr int energy_values = 4;
inline constexpr int energy_fields = 4;
// One atom's three gradient components, a list of their own.
inline constexpr int gradient_values = 3;
inline constexpr int gradient_fields = 3;
// POLAR, six zeros; DDIP, nine zeros for every atom.
inline constexpr int polar_values = 6;
inline constexpr int dipole_values_per_atom = 9;
inline constexpr int zero_block_fields = 3;
// HESS's lower triangle, M (M + 1) / 2 values, as one list.
inline constexpr int triangle_fields = 3;

// The records of a list of `values` values at `fields` to a record: the last holds the rest, and
// an empty list is one empty record.
constexpr std::int64_t records_of(std::int64_t values, int fields) noexcept {
  return values <= 0 ? 1 : (values + fields - 1) / fields;
}
// Its bytes: the fields and a line feed for every record.
constexpr std::int64_t bytes_of(std::int64_t values, int fields) noexcept {
  return (values > 0 ? values : 0) * static_cast<std::int64_t>(field_width) +
         records_of(values, fields);
}

}  // namespace quillon::results_layout
