#pragma once
// The gradient file and the Hessian file.

#include <cstdint>
#include <span>

#include "run/connection.h"

namespace quillon {

// Skips the two header records and the NATOM coordinate records, then reads NATOM groups of three
// values, writing each atom's gradient record before the next group is read.
void gradient_stage(const Connection& results, std::int32_t NATOM);

// HESS's storage for an m x m matrix (none when m <= 0), every element +0.0, kept until the
// process ends. A byte size 8 x m x m that reaches 2^64 is failure 179; storage that cannot be
// had is 41. (The Hessian stage asks for it; it is on its own here so that the checks can be
// reached with any m.)
std::span<double> obtain_hessian(std::int64_t m);

// Writes the zero blocks, obtains HESS (M x M, M = 3 x NATOM), then reads the Hessian file's
// M x M values after its header record and writes the lower triangle.
void hessian_stage(const Connection& results, std::int32_t NATOM);

}  // namespace quillon
