#pragma once
// The sizes of the results file's records, as the tests count them (apart from the program's own
// layout, which they check): a field of 20 characters, a record of three fields and its line
// feed, and the energy record of four.

#include <sys/types.h>

namespace quillon::testing {

inline constexpr off_t field_bytes = 20;
inline constexpr off_t record_bytes = 3 * field_bytes + 1;
inline constexpr off_t energy_record_bytes = 4 * field_bytes + 1;

}  // namespace quillon::testing
