#pragma once
// The results file: the energy record, the gradient records, the zero blocks, the Hessian triangle.

#include <array>
#include <cstdint>
#include <span>

#include "datafiles/results_layout.h"
#include "numtext/grouped_records.h"
#include "run/connection.h"

namespace quillon {

// ENERGY, 0, 0, 0 as one record of four fields.
void write_energy_record(const Connection& results, double energy);

// One atom's three gradient components as one list.
using GradientGroup = std::array<double, results_layout::gradient_values>;
void write_gradient_record(const Connection& results, const GradientGroup& gxyz);

// POLAR (six zeros) as one list, then DDIP (9 x NATOM zeros, none when NATOM <= 0) as another.
// DDIP is obtained here and kept until the process ends; storage that cannot be had is 41.
void write_zero_blocks(const Connection& results, std::int32_t natom);

// The lower triangle of HESS, row by row (HESS(1,1); HESS(2,1), HESS(2,2); ...), as one list
// (its fields per record in results_layout.h).
void write_hessian_triangle(const Connection& results, std::span<const double> triangle);

// The same list on a results file that can be cut, written while the matrix is read: each record
// as soon as its last value is put. Until finish() the records are provisional, so that a run
// that ends during the read leaves the file as it was before the triangle (see
// start_provisional_records); a write that fails in the meantime is deferred, nothing more is
// written, and finish() reports it (38), once the read has given every value without a failure.
class StreamedHessianTriangle {
 public:
  explicit StreamedHessianTriangle(const Connection& results);
  void put(std::span<const double> values) { list_.put(values); }
  // The read is complete: the records stand, and the list is ended.
  void finish();

 private:
  const Connection& results_;
  GroupedRecordWriter<results_layout::triangle_fields> list_;
};

}  // namespace quillon
