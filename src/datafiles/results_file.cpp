#include "datafiles/results_file.h"

#include <new>
#include <vector>

#include "run/fatal.h"

namespace quillon {
namespace {

constexpr int fields_per_energy_record = 4;
constexpr int fields_per_record = 3;

std::array<double, 6> POLAR;
std::vector<double> DDIP;  // kept until the process ends

}  // namespace

void write_energy_record(const Connection& results, double energy) {
  const std::array<double, 4> record{energy, 0.0, 0.0, 0.0};
  write_grouped_records(results, record, fields_per_energy_record);
}

void write_gradient_record(const Connection& results, const std::array<double, 3>& gxyz) {
  write_grouped_records(results, gxyz, fields_per_record);
}

void write_zero_blocks(const Connection& results, std::int32_t natom) {
  POLAR.fill(0.0);
  write_grouped_records(results, POLAR, fields_per_record);

  const std::int64_t count = natom > 0 ? 9 * std::int64_t{natom} : 0;
  try {
    DDIP.assign(static_cast<std::size_t>(count), 0.0);
  } catch (const std::bad_alloc&) {
    fatal_error(Failure::out_of_memory);
  }
  write_grouped_records(results, DDIP, fields_per_record);
}

void write_hessian_triangle(const Connection& results, std::span<const double> triangle) {
  write_grouped_records(results, triangle, fields_per_record);
}

StreamedHessianTriangle::StreamedHessianTriangle(const Connection& results)
    : results_(results), list_(results, fields_per_record) {
  start_provisional_records(results);
}

void StreamedHessianTriangle::finish() {
  const int error = keep_provisional_records(results_);
  if (error != 0) fatal_error(Failure::write_error, results_.reported_file(), error);
  list_.finish();
}

}  // namespace quillon
