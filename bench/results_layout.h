#pragma once
// The write pattern of a full run (NORDER = 2) for N >= 1 atoms: one write per record, the energy
// record of four fields, every other record of three. The floor program issues exactly these
// writes; the runner checks the size of quillon's results file against them.

#include <cstdint>

namespace quillon::bench {

inline constexpr std::int64_t energy_record_bytes = 4 * 20 + 1;
inline constexpr std::int64_t record_bytes = 3 * 20 + 1;

struct WritePattern {
  std::int64_t gradient_records;  // one per atom
  std::int64_t polar_records;     // six zeros
  std::int64_t ddip_records;      // nine zeros per atom
  std::int64_t triangle_records;  // M (M + 1) / 2 values, M = 3N, three to a record

  std::int64_t three_field_records() const noexcept {
    return gradient_records + polar_records + ddip_records + triangle_records;
  }
  std::int64_t write_calls() const noexcept { return 1 + three_field_records(); }
  std::int64_t results_bytes() const noexcept {
    return energy_record_bytes + record_bytes * three_field_records();
  }
};

inline constexpr WritePattern full_run_pattern(std::int64_t natom) noexcept {
  return {natom, 2, 3 * natom, natom * (3 * natom + 1) / 2};
}

}  // namespace quillon::bench
