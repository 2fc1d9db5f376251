#pragma once
// Output lists cut into records of r fields, each record handed to the file the moment it ends.

#include <cstddef>
#include <span>

#include "numtext/exponent_field.h"
#include "run/connection.h"

namespace quillon {

// The most fields a record of the results file holds (the energy record's four): the longest
// record is 81 bytes, its fields and the line feed.
inline constexpr int max_fields_per_record = 4;
template <int fields>
concept RecordWidth = fields >= 1 && fields <= max_fields_per_record;

// One output list written as successive pieces (the rows of a matrix triangle): fields are
// counted across pieces. A record is one write request, made as soon as its line feed is placed:
// a full record goes out when its last field is placed, a shorter last one at finish(). The
// fields per record are part of the type, and so is the record's buffer: a width the results
// file does not have does not compile.
template <int fields_per_record>
requires RecordWidth<fields_per_record>
class GroupedRecordWriter {
 public:
  explicit GroupedRecordWriter(const Connection& results) noexcept : results_(results) {}
  void put(std::span<const double> values);
  // Ends the last record; an empty list gives one lone line feed. Called once per list.
  void finish();

  static constexpr std::size_t record_bytes = fields_per_record * field_width + 1;

 private:
  void end_record();

  const Connection& results_;
  int fields_ = 0;  // fields in the record being built
  bool any_value_ = false;
  char record_[record_bytes];
};

// One output list in one call.
template <int fields_per_record>
requires RecordWidth<fields_per_record>
void write_grouped_records(const Connection& results, std::span<const double> values) {
  GroupedRecordWriter<fields_per_record> list(results);
  list.put(values);
  list.finish();
}

// Hands `size` bytes to the file as one write request, continuing a short write and retrying one
// interrupted before any byte. A failure is 38 (with its errno), unless the connection defers it
// (while its records are provisional); a connection opened for reading only is 47, with no byte
// written.
void write_whole_record(const Connection& results, const char* bytes, std::size_t size);

}  // namespace quillon
