// The Windows side of the operating-system layer, run under wine: the name rule's forms, the C
// library's errno for the system's errors, and the file services the results file relies on.

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"
#include "os/windows/os_windows.h"

namespace quillon::os {
namespace {

// A directory of its own under the system's temporary folder, made the working directory, with
// HOME and USERPROFILE as each test sets them.
class WindowsNames : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    directory_ = to_utf8(temp) + "quillon-os-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(to_utf16(directory_).c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(to_utf16(directory_).c_str()));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"HOME", nullptr);
    SetCurrentDirectoryW(L"C:\\");
    RemoveDirectoryW(to_utf16(directory_).c_str());
  }
  static void set(const wchar_t* name, const wchar_t* value) {
    SetEnvironmentVariableW(name, value);
  }
  std::string in_directory(const std::string& name) const { return directory_ + "\\" + name; }
  // The name rule's system part, whose only error here is the missing home directory.
  static std::optional<std::string> full(std::string_view name) {
    int error = 0;
    return full_path_of(name, error);
  }

  std::string directory_;
};

TEST_F(WindowsNames, EachFormBecomesItsFullPath) {
  ASSERT_EQ(directory_.substr(0, 3), "C:\\") << "the test works on drive C:";
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"C:\\runs\\out", "C:\\runs\\out"},  // a drive and a separator: as it is
      {"c:/runs/out", "c:/runs/out"},
      {"\\\\server\\share\\out", "\\\\server\\share\\out"},  // two separators: a share
      {"//server/share/out", "//server/share/out"},
      {"\\runs\\out", "C:\\runs\\out"},  // one separator: the working directory's drive
      {"/runs/out", "C:/runs/out"},
      {"Z:out", "Z:\\out"},          // a drive alone: that drive's current directory
      {"out", in_directory("out")},  // anything else: the working directory
      {"runs/out", in_directory("runs/out")},
      {"~out", in_directory("~out")},  // "~" without a separator is an ordinary name
  };
  for (const Case& c : cases) EXPECT_EQ(full(c.name), c.path) << c.name;
}

TEST_F(WindowsNames, TildeIsHomeThenUserProfile) {
  set(L"HOME", L"C:\\home");
  set(L"USERPROFILE", L"C:\\profile");
  EXPECT_EQ(full("~\\r.txt"), "C:\\home\\r.txt");
  EXPECT_EQ(full("~/r.txt"), "C:\\home/r.txt");
  set(L"HOME", L"");
  EXPECT_EQ(full("~\\r.txt"), "C:\\profile\\r.txt");
  set(L"HOME", nullptr);
  EXPECT_EQ(full("~\\r.txt"), "C:\\profile\\r.txt");
  set(L"USERPROFILE", nullptr);
  EXPECT_EQ(full("~\\r.txt"), std::nullopt);  // 43 for the caller
}

TEST(WindowsErrors, TheSystemsErrorsAreTheCLibrarysCodes) {
  struct Case {
    DWORD system;
    int error;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_SHARING_VIOLATION, EBUSY},
      {ERROR_INVALID_NAME, ENOTDIR},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {ERROR_NOT_READY, ENXIO},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_CRC, EIO},  // none of its own: an input/output error
  };
  for (const Case& c : cases) EXPECT_EQ(errno_of(c.system), c.error) << c.system;
}

class WindowsFiles : public WindowsNames {};

TEST_F(WindowsFiles, ResultsFileIsWrittenCutAndKnownUnderEitherName) {
  const std::string path = in_directory("r.txt");
  int error = 0;
  const int fd = open_file(path, OpenFor::results, error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(write_all(fd, "abc\ndef\n", 8), 0);
  EXPECT_EQ(file_offset(fd), 8);
  EXPECT_EQ(cut_file(fd, 4), 0);
  EXPECT_EQ(file_offset(fd), 8) << "the cut leaves the offset where it was";

  FileIdentity open_one;
  FileIdentity by_name;
  FileIdentity by_other_name;
  ASSERT_TRUE(identify(fd, open_one, error));
  ASSERT_TRUE(identify(path, by_name, error));
  std::string other = path;
  for (char& c : other) c = c == '\\' ? '/' : c;
  ASSERT_TRUE(identify(other, by_other_name, error));
  EXPECT_EQ(open_one.kind, FileKind::regular);
  EXPECT_EQ(by_name.volume, open_one.volume);
  EXPECT_EQ(by_name.file, open_one.file);
  EXPECT_EQ(by_other_name.file, open_one.file);

  const int reader = open_file(path, OpenFor::input, error);
  ASSERT_GE(reader, 0) << error;
  char bytes[16];
  EXPECT_EQ(read_some(reader, bytes, sizeof bytes, error), 4);
  EXPECT_EQ(std::string(bytes, 4), "abc\n");
  EXPECT_EQ(read_some(reader, bytes, sizeof bytes, error), 0);
  EXPECT_EQ(cut_file(reader, 0), EINVAL) << "a handle open for reading only is not cut";
  EXPECT_EQ(close_file(reader), 0);
  EXPECT_EQ(close_file(fd), 0);
  DeleteFileW(to_utf16(path).c_str());
}

TEST_F(WindowsFiles, LockHoldsTheWholeFileAgainstAnotherOpen) {
  const std::string path = in_directory("locked.txt");
  int error = 0;
  const int first = open_file(path, OpenFor::results, error);
  const int second = open_file(path, OpenFor::results, error);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0) << "a second run opens the file too, and then waits for the lock";
  lock_whole_file(first);
  OVERLAPPED whole{};
  EXPECT_FALSE(LockFileEx(handle_of(second), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                          MAXDWORD, MAXDWORD, &whole));
  close_file(first);
  EXPECT_TRUE(LockFileEx(handle_of(second), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         MAXDWORD, MAXDWORD, &whole))
      << "the lock goes with the first handle";
  close_file(second);
  DeleteFileW(to_utf16(path).c_str());
}

TEST_F(WindowsFiles, OpenFailuresAreTheCLibrarysCodes) {
  int error = 0;
  EXPECT_EQ(open_file(in_directory("missing\\r.txt"), OpenFor::results, error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(open_file(in_directory("absent"), OpenFor::input, error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(open_file(directory_, OpenFor::results, error), -1);
  EXPECT_EQ(error, EISDIR) << "a directory, as on POSIX (30)";
}

TEST_F(WindowsFiles, ReadOnlyAttributeForbidsWriting) {
  const std::string path = in_directory("kept.txt");
  int error = 0;
  close_file(open_file(path, OpenFor::results, error));
  EXPECT_FALSE(write_forbidden(path));
  SetFileAttributesW(to_utf16(path).c_str(), FILE_ATTRIBUTE_READONLY);
  // Windows refuses such a file's open for writing (it is then opened for reading only); wine run
  // as root may not: either way the open is refused afterwards, with 38.
  EXPECT_TRUE(write_forbidden(path));
  SetFileAttributesW(to_utf16(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(to_utf16(path).c_str());
}

}  // namespace
}  // namespace quillon::os
