#pragma once
// The gradient file and the Hessian file.

#include <cstdint>

#include "run/connection.h"

namespace quillon {

// Skips the two header records and the NATOM coordinate records, then reads NATOM groups of three
// values, writing each atom's gradient record before the next group is read.
void gradient_stage(const Connection& results, std::int32_t NATOM);

// Writes the zero blocks, obtains HESS (M x M, M = 3 x NATOM), then reads the Hessian file's
// M x M values after its header record and writes the lower triangle.
void hessian_stage(const Connection& results, std::int32_t NATOM);

}  // namespace quillon
