#include "datafiles/derivative_files.h"

#include <array>
#include <cstdlib>
#include <span>

#include "datafiles/results_file.h"
#include "numtext/freeform.h"
#include "run/fatal.h"
#include "run/files.h"

namespace quillon {
namespace {

// HESS's storage, kept until the process ends and reachable from here all that time.
double* hessian_storage = nullptr;

}  // namespace

// Obtained with calloc: every element a read leaves without a value is +0.0, and the zeros cost
// nothing until the read fills the pages.
std::span<double> obtain_hessian(std::int64_t m) {
  if (m <= 0) return {};
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m),
                             &count) ||
      __builtin_mul_overflow(count, std::uint64_t{sizeof(double)}, &bytes)) {
    fatal_error(Failure::array_size_overflow);
  }
  hessian_storage = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (hessian_storage == nullptr) fatal_error(Failure::out_of_memory);
  return {hessian_storage, count};
}

void gradient_stage(const Connection& results, std::int32_t NATOM) {
  require_input_file("gradient");
  Connection file;
  open_input_file(file, "gradient");
  {
    RecordReader records(file);
    skip_record(records);
    skip_record(records);
    if (NATOM >= 1) {
      for (std::int32_t atom = 0; atom < NATOM; ++atom) skip_record(records);
      // Components a read leaves without a value keep the previous atom's; the first atom's are 0.
      std::array<double, 3> GXYZ{};
      for (std::int32_t atom = 0; atom < NATOM; ++atom) {
        read_reals(records, GXYZ);
        write_gradient_record(results, GXYZ);
      }
    }
  }
  close_connection(file);
}

void hessian_stage(const Connection& results, std::int32_t NATOM) {
  write_zero_blocks(results, NATOM);
  const std::int64_t M = 3 * static_cast<std::int64_t>(NATOM);
  std::span<double> HESS = obtain_hessian(M);
  require_input_file("hessian");
  Connection file;
  open_input_file(file, "hessian");
  {
    RecordReader records(file);
    skip_record(records);
    read_reals(records, HESS);
    write_hessian_triangle(results, HESS, M);
  }
  close_connection(file);
}

}  // namespace quillon
