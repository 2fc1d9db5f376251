#include "numtext/grouped_records.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "run/fatal.h"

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
  // After a failed write that the connection keeps, nothing more is written.
  if (results.dropping_writes) [[unlikely]]
    return;
  // Where the file ends now and once this record is in, for an ending that comes in between.
  const off_t start = results.whole_records_end.load(std::memory_order_relaxed);
  const off_t end = start + static_cast<off_t>(size);
  if (start >= 0) results.record_end.store(end, std::memory_order_release);
  while (size > 0) {
    const ssize_t written = ::write(results.fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;  // interrupted before writing anything
    if (written <= 0) {
      // A write that takes nothing of a non-empty request would repeat forever; like a full
      // device, it is a failed write.
      const int error = written < 0 ? errno : ENOSPC;
      // A descriptor opened for reading only (EBADF) has taken no byte.
      if (results.read_only) fatal_error(Failure::write_to_read_only, results.reported_file());
      // What part of the record reached the file goes again: the file ends in whole records.
      cut_to_whole_records(results);
      if (!keep_write_failure(results, error))
        fatal_error(Failure::write_error, results.reported_file(), error);
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  if (start >= 0) results.whole_records_end.store(end, std::memory_order_release);
}

}  // namespace quillon
