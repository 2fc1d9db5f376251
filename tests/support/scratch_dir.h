#pragma once
// A fresh temporary directory for a test, with its files written and read whole, and texts that
// name it.

#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& contents, int mode = 0644) const;
  std::optional<std::string> read(const std::string& name) const;
  std::vector<std::string> names() const;  // sorted, without . and ..

 private:
  std::string path_;
};

// The whole file at `path`; nothing when it cannot be opened.
std::optional<std::string> file_contents(const std::string& path);

// The path as the program sees it from inside (its real path).
std::string real_path(const std::string& path);

// `text` with every "{dir}" replaced by the real path of `dir`.
std::string in_dir(const std::string& text, const ScratchDir& dir);

}  // namespace quillon::testing
