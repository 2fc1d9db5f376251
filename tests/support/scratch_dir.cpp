/*
 * Makes a uniquely named directory, writes and reads whole files in it, and removes it with its
 * contents in the destructor. Making the directory and writing a file throw on failure, while the
 * cleanup passes over errors, since a destructor must not throw.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/text.h"

namespace quillon::testing {

ScratchDir::ScratchDir() {
  // mkdtemp fills in the X's in place, so `pattern` then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Reachable by the unprivileged user that some runs drop to.
  chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore permissions that a test took away so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the increment that descends into the directory; a link is left alone because
    // chmod would change its target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0777);
  }
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& contents, int mode) const {
  std::string full = *this / name;
  {
    // The block closes the stream, and so writes out its buffer, before the mode is set.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + full);
  }
  chmod(full.c_str(), static_cast<mode_t>(mode));
}

std::optional<std::string> ScratchDir::read(const std::string& name) const {
  return file_contents(*this / name);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    found.push_back(entry.path().filename().string());
  }
  // The directory iterator's own order is unspecified.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  // An empty file yields an empty string, not nothing.
  contents << in.rdbuf();
  return contents.str();
}

// Throws when the path does not exist.
std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

std::string in_dir(const std::string& text, const ScratchDir& dir) {
  return replaced(text, "{dir}", real_path(dir.path()));
}

}  // namespace quillon::testing
