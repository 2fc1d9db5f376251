// The C library's errno for each system error code the program can meet on Windows, so that the
// failures map to the catalogue as on POSIX and the system error line is the C library's text.

#include <cerrno>

#include "os/windows/os_windows.h"

namespace quillon::os {
namespace {

struct ErrorRow {
  DWORD system;
  int error;
};

constexpr ErrorRow error_table[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},  // 29 at an open
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},  // 9
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},  // 9; a file opened for reading only then gives 47
    {ERROR_INVALID_NAME, EINVAL},  // 43: a name with a character no name may hold
    {ERROR_BAD_PATHNAME, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},  // 43
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NOT_READY, ENXIO},  // 42
    {ERROR_BAD_UNIT, ENXIO},
    {ERROR_DEV_NOT_EXIST, ENXIO},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},  // 603
    {ERROR_SHARING_VIOLATION, EBUSY},     // 30: a file in use by another process
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_DRIVE_LOCKED, EBUSY},
    {ERROR_DISK_FULL, ENOSPC},  // 38 at a write
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_OPERATION_ABORTED, EINTR},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
};

}  // namespace

int errno_of(DWORD error) noexcept {
  for (const ErrorRow& row : error_table) {
    if (row.system == error) return row.error;
  }
  return EIO;
}

}  // namespace quillon::os
