#include "datafiles/results_file.h"

#include <cstdlib>

#include "datafiles/results_layout.h"
#include "run/fatal.h"

namespace quillon {
namespace {

using namespace results_layout;

std::array<double, polar_values> POLAR;
// DDIP's storage, kept until the process ends. Taken from calloc, which gives the zeros and, for a
// request that cannot be met, a null pointer instead of an exception.
double* dipole_storage = nullptr;

}  // namespace

void write_energy_record(const Connection& results, double energy) {
  const std::array<double, energy_values> record{energy, 0.0, 0.0, 0.0};
  write_grouped_records<energy_fields>(results, record);
}

void write_gradient_record(const Connection& results, const GradientGroup& gxyz) {
  write_grouped_records<gradient_fields>(results, gxyz);
}

void write_zero_blocks(const Connection& results, std::int32_t natom) {
  POLAR.fill(0.0);
  write_grouped_records<zero_block_fields>(results, POLAR);

  const std::size_t count =
      natom > 0 ? dipole_values_per_atom * static_cast<std::size_t>(natom) : 0;
  std::free(dipole_storage);  // from an earlier call: the program makes only one
  dipole_storage = count > 0 ? static_cast<double*>(std::calloc(count, sizeof(double))) : nullptr;
  if (count > 0 && dipole_storage == nullptr) fatal_error(Failure::out_of_memory);
  const std::span<const double> DDIP(dipole_storage, count);
  write_grouped_records<zero_block_fields>(results, DDIP);
}

void write_hessian_triangle(const Connection& results, std::span<const double> triangle) {
  write_grouped_records<triangle_fields>(results, triangle);
}

StreamedHessianTriangle::StreamedHessianTriangle(const Connection& results)
    : results_(results), list_(results) {
  start_provisional_records(results);
}

void StreamedHessianTriangle::finish() {
  const int error = confirm_provisional_records(results_);
  if (error != 0) fatal_error(Failure::write_error, results_.reported_file(), error);
  list_.finish();
}

}  // namespace quillon
