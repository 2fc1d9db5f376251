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
  for (double x : values) {
    format_exponent_field(x, record_ + fields_ * field_width);
    any_value_ = true;
    if (++fields_ == fields_per_record_) end_record();
  }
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
  if (results.read_only) fatal_error(47, results);
  while (size > 0) {
    const ssize_t written = ::write(results.fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;  // interrupted before writing anything
      fatal_error(38, results, errno);
    }
    // A write that takes nothing of a non-empty request would repeat forever; like a full
    // device, it is a failed write.
    if (written == 0) fatal_error(38, results, ENOSPC);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace quillon
