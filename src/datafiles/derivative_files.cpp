#include "datafiles/derivative_files.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "datafiles/results_file.h"
#include "numtext/freeform.h"
#include "run/fatal.h"
#include "run/files.h"

namespace quillon {
namespace {

// The triangle held for a results file that cannot be cut, kept until the process ends and
// reachable from here all that time.
double* triangle_storage = nullptr;

}  // namespace

void check_hessian_size(std::int64_t m) {
  if (m <= 0) return;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m),
                             &count) ||
      __builtin_mul_overflow(count, std::uint64_t{sizeof(double)}, &bytes)) {
    fatal_error(Failure::array_size_overflow);
  }
}

// Obtained with calloc: every element a read leaves without a value is +0.0, and the zeros cost
// nothing until the read fills the pages.
std::span<double> obtain_hessian_triangle(std::int64_t m) {
  check_hessian_size(m);
  if (m <= 0) return {};
  const auto rows = static_cast<std::uint64_t>(m);
  const std::uint64_t count = rows * (rows + 1) / 2;
  triangle_storage = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (triangle_storage == nullptr) fatal_error(Failure::out_of_memory);
  return {triangle_storage, count};
}

namespace {

// The matrix is read at most this many values at a time, whatever its size, into one piece of
// storage.
constexpr std::int64_t piece_size = 16384;
std::array<double, piece_size> piece;

// The M x M values after the header record (m is checked) in one read. Of row i (from 0) the
// first i + 1 values, its part of the lower triangle, go to `deliver` as soon as they are read, in
// order, in one or more parts, +0.0 where the read gives no value (a null, a slash); the rest of
// the row is read and dropped.
template <typename Deliver>
void read_lower_triangle(RecordReader& records, std::int64_t m, Deliver deliver) {
  PiecewiseRealRead read(records);
  auto next_piece = [](std::int64_t left) {
    return std::span(piece.data(), static_cast<std::size_t>(std::min(left, piece_size)));
  };
  for (std::int64_t row = 0; row < m; ++row) {
    for (std::int64_t left = row + 1; left > 0;) {
      const std::span<double> part = next_piece(left);
      read.take_or_zero(part);
      deliver(std::span<const double>(part));
      left -= static_cast<std::int64_t>(part.size());
    }
    for (std::int64_t left = m - 1 - row; left > 0;) {
      const std::span<double> dropped = next_piece(left);
      read.take(dropped);
      left -= static_cast<std::int64_t>(dropped.size());
    }
  }
  read.finish();
}

}  // namespace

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
      GradientGroup GXYZ{};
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
  // A results file that can be cut gets the triangle while the matrix is read, and nothing of the
  // matrix is held; any other gets it once the read is complete, and the triangle is held.
  const bool streamed = can_be_cut(results);
  std::span<double> triangle;
  if (streamed) {
    check_hessian_size(M);
  } else {
    triangle = obtain_hessian_triangle(M);
  }
  require_input_file("hessian");
  Connection file;
  open_input_file(file, "hessian");
  {
    RecordReader records(file);
    skip_record(records);
    if (streamed) {
      StreamedHessianTriangle list(results);
      read_lower_triangle(records, M, [&list](std::span<const double> part) { list.put(part); });
      list.finish();
    } else {
      std::size_t filled = 0;
      read_lower_triangle(records, M, [&](std::span<const double> part) {
        std::copy(part.begin(), part.end(), triangle.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += part.size();
      });
      write_hessian_triangle(results, triangle);
    }
  }
  close_connection(file);
}

}  // namespace quillon
