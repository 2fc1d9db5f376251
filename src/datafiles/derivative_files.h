#pragma once
// The gradient file and the Hessian file.

#include <cstdint>
#include <span>

#include "run/connection.h"

namespace quillon {

// Skips the two header records and the NATOM coordinate records, then reads NATOM groups of three
// values, writing each atom's gradient record before the next group is read.
void gradient_stage(const Connection& results, std::int32_t NATOM);

// The M x M matrix is read whole, whatever of it is held: a byte size 8 x m x m that reaches
// 2^64 is failure 179.
void check_hessian_size(std::int64_t m);

// The storage of HESS's lower triangle for an m x m matrix, m(m+1)/2 values (none when m <= 0),
// every element +0.0, kept until the process ends: held only for a results file that cannot be
// cut. The size is checked first (179); storage that cannot be had is 41. (The Hessian stage asks
// for both; they are on their own here so that the checks can be reached with any m.)
std::span<double> obtain_hessian_triangle(std::int64_t m);

// Writes the zero blocks, then reads the Hessian file's M x M values (M = 3 x NATOM) after its
// header record, and writes their lower triangle: while they are read on a results file that can
// be cut, holding none of them; after the read on any other, holding the triangle.
void hessian_stage(const Connection& results, std::int32_t NATOM);

}  // namespace quillon
