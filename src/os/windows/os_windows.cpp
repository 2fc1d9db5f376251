// The operating-system layer on Windows. A descriptor is the file's handle itself (only its low
// 32 bits are ever significant, so it fits an int); 0, 1 and 2 stand for the standard handles.
// Every file is binary: nothing is translated on the way in or out.

#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>

#include "os/os.h"
#include "os/windows/os_windows.h"

namespace quillon::os {

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information,
                         const FILE_ID_INFO* id) noexcept {
  FileIdentity identity;
  identity.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? FileKind::directory
                      : FileKind::regular;
  if (id == nullptr) {
    identity.volume = information.dwVolumeSerialNumber;
    identity.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return identity;
  }
  // The identifier's 16 bytes, least significant first: on NTFS its low half is the 64-bit index.
  identity.volume = id->VolumeSerialNumber;
  for (int i = 7; i >= 0; --i) {
    identity.file = identity.file << 8 | id->FileId.Identifier[i];
    identity.file_high = identity.file_high << 8 | id->FileId.Identifier[i + 8];
  }
  return identity;
}

HANDLE handle_of(int fd) noexcept {
  if (fd == standard_input) return GetStdHandle(STD_INPUT_HANDLE);
  if (fd == standard_output) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (fd == standard_error) return GetStdHandle(STD_ERROR_HANDLE);
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

namespace {

int descriptor_of(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool identify_handle(HANDLE handle, FileIdentity& identity, int& error) {
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      error = errno_of(GetLastError());
      return false;
    }
    // A pipe or a console is no file of a volume: it is only ever the same as itself.
    identity = {UINT64_MAX, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)),
                type == FILE_TYPE_PIPE ? FileKind::pipe : FileKind::other};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    error = errno_of(GetLastError());
    return false;
  }
  // Windows 7 has no FileIdInfo: the call fails there, and the 64-bit index is all there is.
  FILE_ID_INFO id{};
  const bool has_id = GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0;
  identity = identity_of(information, has_id ? &id : nullptr);
  return true;
}

std::optional<std::string> environment(const wchar_t* name) {
  wchar_t small[1];
  const DWORD size = GetEnvironmentVariableW(name, small, 1);
  if (size <= 1) return std::nullopt;  // unset or empty
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return to_utf8(value);
}

// The working directory, or "." when it cannot be had.
std::string working_directory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return ".";
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) return ".";
  directory.resize(length);
  return to_utf8(directory);
}

// The current directory of drive `drive` ("D:"), as the system keeps one for every drive.
std::string drive_directory(std::string_view drive) {
  const std::wstring name = to_utf16(drive);
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::string(drive);
  std::wstring directory(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, directory.data(), nullptr);
  if (length == 0 || length >= size) return std::string(drive);
  directory.resize(length);
  return to_utf8(directory);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool starts_with_drive(std::string_view name) {
  const char letter = name.empty() ? '\0' : name[0];
  return name.size() >= 2 && name[1] == ':' &&
         ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

// What a name that starts with one separator is taken from: the drive of `directory` ("C:"), or
// its server and share ("\\server\share").
std::string_view root_of(std::string_view directory) {
  if (starts_with_drive(directory)) return directory.substr(0, 2);
  if (directory.size() < 2 || !is_separator(directory[0]) || !is_separator(directory[1])) return {};
  std::size_t server_end = directory.find_first_of("\\/", 2);
  if (server_end == std::string_view::npos) return directory;
  std::size_t share_end = directory.find_first_of("\\/", server_end + 1);
  return directory.substr(0, share_end);
}

}  // namespace

int open_file(const std::string& path, OpenFor use, int& error) noexcept {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_ALWAYS;
  if (use == OpenFor::input) disposition = OPEN_EXISTING;
  if (use == OpenFor::results) access = GENERIC_READ | GENERIC_WRITE;
  if (use == OpenFor::results_pipe) access = GENERIC_WRITE;
  if (use == OpenFor::new_results) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_NEW;
  }
  const std::wstring name = to_utf16(path);
  // Shared every way: a second run opens the file too, and then waits for its lock.
  const HANDLE handle =
      CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // A directory refuses the open as access denied; the C library says what it is.
    error = failure == ERROR_ACCESS_DENIED && is_directory(name) ? EISDIR : errno_of(failure);
    return -1;
  }
  return descriptor_of(handle);
}

int close_file(int fd) noexcept {
  return CloseHandle(handle_of(fd)) ? 0 : errno_of(GetLastError());
}

long long read_some(int fd, char* buffer, std::size_t size, int& error) noexcept {
  DWORD got = 0;
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  if (ReadFile(handle_of(fd), buffer, wanted, &got, nullptr)) return got;
  const DWORD failure = GetLastError();
  if (failure == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer has gone: its end
  error = errno_of(failure);
  return -1;
}

long long write_once(int fd, const char* bytes, std::size_t size, int& error) noexcept {
  DWORD written = 0;
  const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (WriteFile(handle_of(fd), bytes, wanted, &written, nullptr)) return written;
  error = errno_of(GetLastError());
  return -1;
}

// One WriteFile for the whole text (a record, a report) unless the system takes less.
int write_all(int fd, const char* bytes, std::size_t size) noexcept {
  const HANDLE handle = handle_of(fd);
  while (size > 0) {
    DWORD written = 0;
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!WriteFile(handle, bytes, wanted, &written, nullptr)) return errno_of(GetLastError());
    if (written == 0) return ENOSPC;
    bytes += written;
    size -= written;
  }
  return 0;
}

FileOffset file_offset(int fd) noexcept {
  LARGE_INTEGER zero{};
  LARGE_INTEGER offset{};
  if (!SetFilePointerEx(handle_of(fd), zero, &offset, FILE_CURRENT)) return -1;
  return offset.QuadPart;
}

void seek_to_end(int fd) noexcept {
  LARGE_INTEGER zero{};
  (void)SetFilePointerEx(handle_of(fd), zero, nullptr, FILE_END);
}

int cut_file(int fd, FileOffset length) noexcept {
  const HANDLE handle = handle_of(fd);
  if (GetFileType(handle) != FILE_TYPE_DISK) return EINVAL;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return 0;
  const DWORD failure = GetLastError();
  // A handle open for reading only cannot be cut, like such a descriptor on POSIX.
  return failure == ERROR_ACCESS_DENIED ? EINVAL : errno_of(failure);
}

bool identify(int fd, FileIdentity& identity, int& error) noexcept {
  return identify_handle(handle_of(fd), identity, error);
}

bool identify(const std::string& path, FileIdentity& identity, int& error) noexcept {
  const std::wstring name = to_utf16(path);
  // No access asked: only the file's identity. A directory opens only with backup semantics.
  const HANDLE handle =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // ENOENT for a file, a path, a drive or a share that is not there; too many open files,
    // access denied or a drive that is not ready are failures to examine the file.
    error = errno_of(GetLastError());
    return false;
  }
  const bool known = identify_handle(handle, identity, error);
  CloseHandle(handle);
  return known;
}

void lock_whole_file(int fd) noexcept {
  OVERLAPPED whole{};
  (void)LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

bool write_forbidden(const std::string& path) noexcept {
  const DWORD attributes = GetFileAttributesW(to_utf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool is_name_error(int error) noexcept {
  return error == ENOTDIR || error == ENAMETOOLONG || error == EINVAL;
}

int remove_file(const std::string& path, const FileIdentity& identity) noexcept {
  FileIdentity now;
  int error = 0;
  if (identify(path, now, error) && same_file(now, identity))
    (void)DeleteFileW(to_utf16(path).c_str());
  return 0;
}

void remove_name(const std::string& path) noexcept { (void)DeleteFileW(to_utf16(path).c_str()); }

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  return _aligned_malloc(size, alignment);
}

void release_aligned(void* memory) noexcept { _aligned_free(memory); }

// A standard handle that is missing is no descriptor another file could take: nothing to do.
void open_closed_standard_streams() noexcept {}

// Drives and shares: "C:\..." and "\\server\share\..." are full paths, "\..." is on the working
// directory's drive, "D:..." joins that drive's current directory; "~\" is HOME, or USERPROFILE
// when HOME is unset or empty. Both separators are accepted everywhere.
std::optional<std::string> full_path_of(std::string_view name, int&) {
  const bool drive = starts_with_drive(name);
  if (drive && name.size() >= 3 && is_separator(name[2])) return std::string(name);
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) return std::string(name);
  if (name.size() >= 2 && name[0] == '~' && is_separator(name[1])) {
    std::optional<std::string> home = environment(L"HOME");
    if (!home) home = environment(L"USERPROFILE");
    if (!home) return std::nullopt;
    return home->append(name.substr(1));
  }
  if (is_separator(name[0])) return std::string(root_of(working_directory())).append(name);
  std::string path = drive ? drive_directory(name.substr(0, 2)) : working_directory();
  if (!path.empty() && !is_separator(path.back())) path.push_back('\\');
  return path.append(drive ? name.substr(2) : name);
}

// The C runtime's _exit: ExitProcess, with nothing of the runtime's run or flushed.
void exit_process(int status) noexcept { _exit(status); }

}  // namespace quillon::os
