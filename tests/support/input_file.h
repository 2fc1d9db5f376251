#pragma once
// An input file of the program's readers made from bytes in the test, behind a descriptor of any
// kind, and connected as the input unit.

#include <optional>
#include <string>
#include <thread>

#include "numtext/records.h"
#include "run/connection.h"
#include "support/scratch_dir.h"

namespace quillon::testing {

// An in-memory file, a file on disk, and a pipe fed by a writer thread (whose reads come back in
// pieces of any size).
enum class Source { memory, disk, pipe };

// The file `name` holding `bytes`: in memory its path is /memory/<name>, on disk it lies in a
// temporary directory, and a pipe's path is "pipe".
class InputFile {
 public:
  explicit InputFile(const std::string& bytes, Source source = Source::memory,
                     const std::string& name = "hessian");
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const Connection& connection() const { return connection_; }
  // The file's one record reader, made at the first call.
  RecordReader& reader();
  // The reader's next record, copied; nothing at the end of the file.
  std::optional<std::string> next_record();

 private:
  std::optional<ScratchDir> dir_;
  Connection connection_;
  std::thread writer_;
  std::optional<RecordReader> reader_;
};

}  // namespace quillon::testing
