#pragma once
// Output lists cut into records of r fields, each record handed to the file the moment it ends.

#include <cstddef>
#include <span>

#include "numtext/exponent_field.h"
#include "run/connection.h"

namespace quillon {

// One output list written as successive pieces (the rows of a matrix triangle): fields are
// counted across pieces. A record is one write request, made as soon as its line feed is placed:
// a full record goes out when its last field is placed, a shorter last one at finish().
class GroupedRecordWriter {
 public:
  // `fields_per_record` is 1 ... 4 (3 or 4 in the results file).
  GroupedRecordWriter(const Connection& results, int fields_per_record) noexcept;
  void put(std::span<const double> values);
  // Ends the last record; an empty list gives one lone line feed. Called once per list.
  void finish();

 private:
  void end_record();

  const Connection& results_;
  int fields_per_record_;
  int fields_ = 0;  // fields in the record being built
  bool any_value_ = false;
  char record_[4 * field_width + 1];
};

// One output list in one call.
void write_grouped_records(const Connection& results, std::span<const double> values,
                           int fields_per_record);

// Hands `size` bytes to the file as one write request, continuing a short write and retrying one
// interrupted before any byte. A failure is 38 (with its errno), unless the connection keeps it
// (while its records are provisional); a connection opened for reading only is 47, with no byte
// written.
void write_whole_record(const Connection& results, const char* bytes, std::size_t size);

}  // namespace quillon
