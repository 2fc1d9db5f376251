// The Windows side of the operating-system layer, run under wine: the name rule's forms, the C
// library's errno for the system's errors, and the file services the results file relies on.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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
      {ERROR_INVALID_NAME, EINVAL},  // a forbidden character: 43, "Invalid argument"
      {ERROR_DIRECTORY, ENOTDIR},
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
  EXPECT_TRUE(same_file(by_name, open_one));
  EXPECT_TRUE(same_file(by_other_name, open_one));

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

// The identity where the system numbers files in 128 bits (FILE_ID_INFO), and where it has only
// the 64-bit index (Windows 7). Wine cannot give two files one index, so the information is made
// here as ReFS would give it.
TEST(WindowsIdentity, The128BitIdentifierTellsFilesApartWhereTheIndexCannot) {
  BY_HANDLE_FILE_INFORMATION information{};
  information.dwVolumeSerialNumber = 0x1234abcd;
  information.nFileIndexHigh = 0x00000007;
  information.nFileIndexLow = 0x89abcdef;
  FILE_ID_INFO first{};
  first.VolumeSerialNumber = 0x0123456789abcdefull;
  for (int i = 0; i < 16; ++i) first.FileId.Identifier[i] = static_cast<BYTE>(0x10 + i);
  FILE_ID_INFO second = first;
  second.FileId.Identifier[15] = 0xff;  // the same low 64 bits: one index, two files

  const FileIdentity a = identity_of(information, &first);
  const FileIdentity b = identity_of(information, &second);
  EXPECT_EQ(a.volume, 0x0123456789abcdefull);
  EXPECT_EQ(a.file, 0x1716151413121110ull) << "the identifier's bytes, least significant first";
  EXPECT_EQ(a.file_high, 0x1f1e1d1c1b1a1918ull);
  EXPECT_EQ(b.file, a.file);
  EXPECT_FALSE(same_file(a, b));
  EXPECT_TRUE(same_file(a, identity_of(information, &first)));

  const FileIdentity by_index = identity_of(information, nullptr);
  EXPECT_EQ(by_index.volume, 0x1234abcdu);
  EXPECT_EQ(by_index.file, 0x0000000789abcdefull);
  EXPECT_EQ(by_index.file_high, 0u);
  EXPECT_EQ(by_index.kind, FileKind::regular);
  information.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(identity_of(information, &first).kind, FileKind::directory);
}

// Where the system has FILE_ID_INFO (wine has it), a file's identity is that identifier.
TEST_F(WindowsFiles, IdentityIsTheFilesIdInfoWhereTheSystemHasIt) {
  const std::string path = in_directory("id.txt");
  int error = 0;
  const int fd = open_file(path, OpenFor::results, error);
  ASSERT_GE(fd, 0) << error;
  FILE_ID_INFO id{};
  ASSERT_TRUE(GetFileInformationByHandleEx(handle_of(fd), FileIdInfo, &id, sizeof id))
      << GetLastError();
  FileIdentity identity;
  ASSERT_TRUE(identify(fd, identity, error));
  std::uint64_t low = 0;
  std::memcpy(&low, id.FileId.Identifier, sizeof low);
  EXPECT_EQ(identity.volume, id.VolumeSerialNumber);
  EXPECT_EQ(identity.file, low);
  close_file(fd);
  DeleteFileW(to_utf16(path).c_str());
}

// The path's form of the identity says why it has none: ENOENT where the path leads nowhere, the
// failure's own code otherwise (too many open files: the end-to-end tests, under a handle limit).
TEST_F(WindowsFiles, IdentifyByPathSaysWhyItHasNone) {
  FileIdentity identity;
  int error = 0;
  EXPECT_FALSE(identify(in_directory("absent"), identity, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(identify(in_directory("absent\\deeper"), identity, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(identify(in_directory("a?b"), identity, error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(is_name_error(error));
}

}  // namespace
}  // namespace quillon::os
