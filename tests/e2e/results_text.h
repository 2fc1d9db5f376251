#pragma once
// Expected text for the end-to-end tests: results-file fields and records written out by hand for
// short decimal values, the results file of the harness's sample inputs, and fatal-report heads.

#include <sys/types.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "e2e/harness.h"
#include "support/record_sizes.h"

namespace quillon::testing {

inline const std::string zero = "  0.000000000000D+00";

// The 20-character field of (-)0.<digits> x 10^exponent, for values that the tests write with at
// most twelve significant digits (so no rounding is involved); `digits` starts with a non-zero.
inline std::string short_field(std::string digits, int exponent, bool negative = false) {
  digits.resize(12, '0');
  std::string text = (negative ? "-0." : "0.") + digits + (exponent < 0 ? "D-" : "D+");
  int magnitude = std::abs(exponent);
  text += static_cast<char>('0' + magnitude / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return std::string(20 - text.size(), ' ') + text;
}

// Fields side by side, then a line feed.
inline std::string record(std::initializer_list<std::string> fields) {
  std::string text;
  for (const std::string& field : fields) text += field;
  return text + "\n";
}

inline std::string zero_records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += record({zero, zero, zero});
  return text;
}

inline std::string energy_record(const std::string& field) {
  return record({field, zero, zero, zero});
}

// The energy of sample_log() as a field.
inline const std::string sample_energy = " -0.507054444061D+01";

// The gradient record of atom `atom` (from 0) of sample_gradient().
inline std::string sample_gradient_record(int atom) {
  std::string x = std::to_string(atom + 1);
  std::string y = std::to_string(atom + 2);
  std::string z = std::to_string(atom + 3);
  return record({short_field(x, static_cast<int>(x.size()) - 3),
                 short_field(y + "5", static_cast<int>(y.size()) - 4, true), short_field(z, -5)});
}

// HESS(i, j) of sample_hessian(), i and j from 1: the text i.jjj.
inline std::string sample_hessian_field(int i, int j) {
  std::string row = std::to_string(i);
  std::string column = std::to_string(j);
  return short_field(row + std::string(3 - column.size(), '0') + column,
                     static_cast<int>(row.size()));
}

// The results file that the sample inputs give: energy, gradient, and for order 2 the zero blocks
// and the Hessian's lower triangle, three fields to a record across row ends.
inline std::string sample_results(int natom, bool second_order) {
  std::string text = energy_record(sample_energy);
  for (int atom = 0; atom < natom; ++atom) text += sample_gradient_record(atom);
  if (!second_order) return text;
  text += zero_records(2);
  text += natom > 0 ? zero_records(3 * natom) : "\n";
  int m = 3 * natom;
  int on_record = 0;
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= i; ++j) {
      text += sample_hessian_field(i, j);
      if (++on_record == 3) {
        text += "\n";
        on_record = 0;
      }
    }
  }
  if (m <= 0) text += "\n";
  return text;
}

// The bytes of the records before the Hessian triangle, for NATOM = natom (at least 1) and
// NORDER = 2: energy, gradient, and the zero blocks.
inline off_t bytes_before_triangle(int natom) {
  return energy_record_bytes + record_bytes * off_t{natom + 2 + 3 * natom};
}

// `full` cut after the last of its records that ends within its first `bytes` bytes.
inline std::string whole_records_within(const std::string& full, std::size_t bytes) {
  if (bytes >= full.size()) return full;
  const std::size_t last = full.rfind('\n', bytes - 1);
  return bytes == 0 || last == std::string::npos ? std::string() : full.substr(0, last + 1);
}

// Empty when `actual` is `expected`; otherwise their sizes and where they first differ. A failure
// message that stays short however long the texts are (a printed diff of two files of a hundred
// thousand lines would not).
inline std::string difference(const std::optional<std::string>& actual,
                              const std::string& expected) {
  if (!actual) return "no such file";
  if (*actual == expected) return {};
  std::size_t at = 0;
  while (at < actual->size() && at < expected.size() && (*actual)[at] == expected[at]) ++at;
  // Built by appending: GCC 12 at -O3 sees a false overlap in "\"" + text.substr(...).
  auto around = [at](const std::string& text) {
    const std::size_t from = at < 20 ? 0 : at - 20;
    std::string quoted(1, '"');
    quoted.append(text, from, 40);
    quoted.push_back('"');
    return quoted;
  };
  return std::to_string(actual->size()) + " bytes instead of " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at) + ": " + around(*actual) +
         " instead of " + around(expected);
}

// Standard error up to the call-stack table: the system error line, if any, and the report line.
inline std::string report_head(const std::string& err) {
  const std::string header = "Image              PC ";
  if (err.starts_with(header)) return {};
  std::size_t at = err.find("\n" + header);
  return at == std::string::npos ? err : err.substr(0, at + 1);
}

}  // namespace quillon::testing
