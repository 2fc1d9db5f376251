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

  // From here on a write that fails does not end the run: the part of its record that reached the
  // file is cut back at once, the error is kept, and nothing more is written.
  void keep_write_failure() noexcept { keep_failure_ = true; }
  // The errno of the write kept by keep_write_failure; 0 while every write has succeeded.
  int write_failure() const noexcept { return failure_; }

 private:
  void end_record();

  const Connection& results_;
  int fields_per_record_;
  int fields_ = 0;  // fields in the record being built
  bool any_value_ = false;
  bool keep_failure_ = false;
  int failure_ = 0;
  char record_[4 * field_width + 1];
};

// One output list in one call.
void write_grouped_records(const Connection& results, std::span<const double> values,
                           int fields_per_record);

// Hands `size` bytes to the file as one write request, continuing a short write and retrying one
// interrupted before any byte. A failure is 38 (with its errno); a read-only connection is 47.
void write_whole_record(const Connection& results, const char* bytes, std::size_t size);

// write_whole_record, on a connection that is not read-only, with a failure given back instead:
// the part of the record that reached the file is cut back and the errno returned; 0 when the
// whole record is in.
int write_whole_record_or_error(const Connection& results, const char* bytes,
                                std::size_t size) noexcept;

}  // namespace quillon
