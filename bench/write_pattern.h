#pragma once
// The write pattern of a full run (NORDER = 2) for N >= 1 atoms: its output lists in the order
// they are written, one write per record. The values and fields per record of each list are the
// program's own (src/datafiles/results_layout.h). The floor program issues exactly these writes;
// the runner checks the size of quillon's results file against them.

#include <cstdint>
#include <vector>

#include "datafiles/results_layout.h"

namespace quillon::bench {

struct OutputList {
  std::int64_t values;
  int fields;  // per record

  std::int64_t records() const noexcept { return results_layout::records_of(values, fields); }
  std::int64_t bytes() const noexcept { return results_layout::bytes_of(values, fields); }
};

// The energy record, one list per atom's gradient, POLAR, DDIP and the Hessian triangle (M = 3N).
inline std::vector<OutputList> full_run_lists(std::int64_t natom) {
  using namespace results_layout;
  std::vector<OutputList> lists{{energy_values, energy_fields}};
  for (std::int64_t atom = 0; atom < natom; ++atom)
    lists.push_back({gradient_values, gradient_fields});
  lists.push_back({polar_values, zero_block_fields});
  lists.push_back({dipole_values_per_atom * natom, zero_block_fields});
  const std::int64_t m = 3 * natom;
  lists.push_back({m * (m + 1) / 2, triangle_fields});
  return lists;
}

inline std::int64_t results_bytes(const std::vector<OutputList>& lists) {
  std::int64_t bytes = 0;
  for (const OutputList& list : lists) bytes += list.bytes();
  return bytes;
}

}  // namespace quillon::bench
