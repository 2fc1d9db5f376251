#pragma once
// The results file: the energy record, the gradient records, the zero blocks, the Hessian triangle.

#include <array>
#include <cstdint>
#include <span>

#include "run/connection.h"

namespace quillon {

// ENERGY, 0, 0, 0 as one record of four fields.
void write_energy_record(const Connection& results, double energy);

// One atom's three gradient components as one record.
void write_gradient_record(const Connection& results, const std::array<double, 3>& gxyz);

// POLAR (six zeros) as one list, then DDIP (9 x NATOM zeros, none when NATOM <= 0) as another.
// DDIP is obtained here and kept until the process ends; storage that cannot be had is 41.
void write_zero_blocks(const Connection& results, std::int32_t natom);

// The lower triangle of the m x m matrix `hess` (row by row), as one list of three to a record.
void write_hessian_triangle(const Connection& results, std::span<const double> hess,
                            std::int64_t m);

}  // namespace quillon
