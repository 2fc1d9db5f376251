#include "numtext/grouped_records.h"

#include <cassert>

#include "run/fatal.h"
#include "run/report_text.h"

namespace quillon {

GroupedRecordWriter::GroupedRecordWriter(const Connection& results, int fields_per_record) noexcept
    : results_(results), fields_per_record_(fields_per_record) {
  assert(fields_per_record >= 1 && fields_per_record <= 4);
}

void GroupedRecordWriter::put(std::span<const double> values) {
  if (values.empty()) return;
  any_value_ = true;
  // In locals: the fields are stored through char pointers, which might alias the members, so
  // with the members the loop would store and reload them at every field.
  char* field = record_ + static_cast<std::size_t>(fields_) * field_width;
  char* const full = record_ + static_cast<std::size_t>(fields_per_record_) * field_width;
  for (double x : values) {
    format_exponent_field(x, field);
    field += field_width;
    if (field == full) {
      fields_ = fields_per_record_;
      end_record();
      field = record_;
    }
  }
  fields_ = static_cast<int>(static_cast<std::size_t>(field - record_) / field_width);
}

void GroupedRecordWriter::finish() {
  if (fields_ > 0 || !any_value_) end_record();
}

void GroupedRecordWriter::end_record() {
  const std::size_t size = static_cast<std::size_t>(fields_) * field_width;
  record_[size] = '\n';
  fields_ = 0;
  write_whole_record(results_, record_, size + 1);
}

void write_grouped_records(const Connection& results, std::span<const double> values,
                           int fields_per_record) {
  GroupedRecordWriter list(results, fields_per_record);
  list.put(values);
  list.finish();
}

void write_whole_record(const Connection& results, const char* bytes, std::size_t size) {
  if (results.read_only) fatal_error(Failure::write_to_read_only, results.reported_file());
  const off_t end = results.begin_record(size);
  // A failed write ends the run in whole records: the ending cuts away what part of the record
  // reached the file.
  const int error = write_all(results.fd, bytes, size);
  if (error != 0) fatal_error(Failure::write_error, results.reported_file(), error);
  results.record_is_whole(end);
}

}  // namespace quillon
