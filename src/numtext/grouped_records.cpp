#include "numtext/grouped_records.h"

#include <cerrno>

#include "run/fatal.h"
#include "run/report_text.h"

namespace quillon {

template <int fields_per_record>
requires RecordWidth<fields_per_record>
void GroupedRecordWriter<fields_per_record>::put(std::span<const double> values) {
  if (values.empty()) return;
  any_value_ = true;
  // In locals: the fields are stored through char pointers, which might alias the members, so
  // with the members the loop would store and reload them at every field.
  char* field = record_ + static_cast<std::size_t>(fields_) * field_width;
  char* const full = record_ + (record_bytes - 1);  // past the fields: the line feed's place
  for (double x : values) {
    format_exponent_field(x, field);
    field += field_width;
    if (field == full) {
      fields_ = fields_per_record;
      end_record();
      field = record_;
    }
  }
  fields_ = static_cast<int>(static_cast<std::size_t>(field - record_) / field_width);
}

template <int fields_per_record>
requires RecordWidth<fields_per_record>
void GroupedRecordWriter<fields_per_record>::finish() {
  if (fields_ > 0 || !any_value_) end_record();
}

template <int fields_per_record>
requires RecordWidth<fields_per_record>
void GroupedRecordWriter<fields_per_record>::end_record() {
  const std::size_t size = static_cast<std::size_t>(fields_) * field_width;
  record_[size] = '\n';
  fields_ = 0;
  write_whole_record(results_, record_, size + 1);
}

// Every width a record may have.
template class GroupedRecordWriter<1>;
template class GroupedRecordWriter<2>;
template class GroupedRecordWriter<3>;
template class GroupedRecordWriter<4>;

namespace {

// A record's write that did not take it all at once (`written` bytes: a short write, an
// interrupted one, a failure), finished through write_all or failed. Out of the record's way, so
// that the common path keeps nothing for it. True when the record is all in the file.
[[gnu::cold, gnu::noinline]] bool finish_record(const Connection& results, const char* bytes,
                                                std::size_t size, long long written, int error) {
  if (written > 0) {
    error = write_all(results.fd, bytes + written, size - static_cast<std::size_t>(written));
  } else if (written == 0) {
    error = ENOSPC;  // as write_all sees a write that takes nothing
  } else if (error == EINTR) {
    error = write_all(results.fd, bytes, size);
  }
  if (error == 0) return true;
  // A descriptor opened for reading only (EBADF) has taken no byte.
  if (results.read_only) fatal_error(Failure::write_to_read_only, results.reported_file());
  // Otherwise the run ends in whole records (the ending cuts away what part of the record
  // reached the file), unless the connection defers the failure.
  if (!defer_write_failure(results, error))
    fatal_error(Failure::write_error, results.reported_file(), error);
  return false;
}

}  // namespace

// Out of line, as a call of its own per record: bench/instructions.sh counts the fields' cost as
// the record writer's less this.
[[gnu::noinline]] void write_whole_record(const Connection& results, const char* bytes,
                                          std::size_t size) {
  // After a failed write that the connection defers, nothing more is written.
  if (results.dropping_writes) [[unlikely]]
    return;
  const os::FileOffset end = results.begin_record(size);
  // Nearly always one request takes the whole record.
  int error = 0;
  const long long written = os::write_once(results.fd, bytes, size, error);
  if (written != static_cast<long long>(size) &&
      !finish_record(results, bytes, size, written, error)) [[unlikely]]
    return;
  results.record_is_whole(end);
}

}  // namespace quillon
