#pragma once
// The operating-system layer: what the program asks of the system wherever the systems differ.
// This header holds the file services (opens, reads, writes, the cut, the lock, a file's
// identity), the current directory and the home directory of the name rule, the standard streams
// and leaving the process; the interruptions (signals.h) and the call stack (call_stack_walk.h)
// are the layer's other two parts. One implementation for each system, in a folder of its own
// (posix/ with linux/, windows/), chosen by the build (src/sources.cmake); nothing else in the
// program asks which system it runs on.
//
// The layer uses nothing of the program above it: it reports a failure to its caller, which
// decides what the failure is (src/run/). A file is held as a descriptor, an int: -1 is none, and
// 0, 1 and 2 are the standard streams. Failures are told as the C library's errno codes, on every
// system, so that the catalogue maps them one way and the system error line is the C library's
// text for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os_write.h"

namespace quillon::os {

using FileOffset = std::int64_t;

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// The ways the program opens a file.
enum class OpenFor {
  input,                 // reading only
  results,               // reading and writing, created when absent
  results_pipe,          // writing only, created when absent (a FIFO: the run is not its reader)
  results_reading_only,  // reading only without waiting for a writer, created when absent
  new_results,           // reading and writing, created; refused (EEXIST) when the name is there
};

// What a name or a descriptor leads to, and which file it is: two identities with the same
// `volume` and `file` (both of its halves) are one file (same_file).
enum class FileKind { regular, directory, pipe, other };
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;  // the file's number on its volume, or its low 64 bits
  FileKind kind = FileKind::other;
  std::uint64_t file_high = 0;  // the high 64 bits, where the system numbers files in 128
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) noexcept {
  return a.volume == b.volume && a.file == b.file && a.file_high == b.file_high;
}

// Opens `path`: the descriptor, or -1 with `error` set.
int open_file(const std::string& path, OpenFor use, int& error) noexcept;

// Closes `fd`: 0, or the errno of a close that failed (one that was interrupted has closed it).
int close_file(int fd) noexcept;

// Reads up to `size` bytes: the count (0 at the end of the file), or -1 with `error` set. An
// interrupted read is made again.
long long read_some(int fd, char* buffer, std::size_t size, int& error) noexcept;

// One write request: the count of bytes it took, or -1 with `error` set (EINTR included).
// Declared, or defined inline, by the system's own os_write.h (src/os/posix, src/os/windows: the
// build puts one of the two on the include path).
//   long long write_once(int fd, const char* bytes, std::size_t size, int& error) noexcept;

// Writes the `size` bytes at `bytes` to `fd`, continuing short writes and retrying a write
// interrupted before any byte. Gives the errno of a failed write (ENOSPC for one that takes
// nothing of a non-empty request: it would repeat forever), or 0. Async-signal-safe.
int write_all(int fd, const char* bytes, std::size_t size) noexcept;

// The descriptor's offset; -1 when it has none. Async-signal-safe.
FileOffset file_offset(int fd) noexcept;
// Moves the offset to the file's end; a failure leaves it where it was. Async-signal-safe.
void seek_to_end(int fd) noexcept;
// Sets the file's length to `length` without moving the offset, trying again when the system was
// interrupted: 0, or the errno of the failure (EINVAL for a descriptor that cannot be cut: a pipe,
// a device, one open for reading only). Async-signal-safe.
int cut_file(int fd, FileOffset length) noexcept;

// The identity of the file open on `fd`, or of the file `path` leads to (through links), asked
// again when the system was interrupted. False with `error` set when it cannot be had: ENOENT
// (and on POSIX ENOTDIR) when the path leads to no file, any other code when the file could not
// be examined. The descriptor's form is async-signal-safe.
bool identify(int fd, FileIdentity& identity, int& error) noexcept;
bool identify(const std::string& path, FileIdentity& identity, int& error) noexcept;

// Waits while another process holds the file open on `fd` (a regular file), and holds it, whole
// and exclusively, until the process ends. A file system that cannot lock lets the run go on.
void lock_whole_file(int fd) noexcept;

// Whether the file at `path`, open already, is one that its owner may not write (its permission
// bits, or its read-only attribute), although the open for writing may have succeeded.
bool write_forbidden(const std::string& path) noexcept;

// Whether an open's `error` says that the path cannot name a file on this system (failure 43 for
// the caller): ENOTDIR (a component that is not a directory) and ENAMETOOLONG everywhere, and on
// Windows EINVAL (a character that no name may hold: ? * < > | ").
bool is_name_error(int error) noexcept;

// Removes the file at `path`, when the path still leads to the file `identity` (the run's own
// creation): 0, or ENOMEM when memory for following the path cannot be had (nothing is removed).
// Any other failure leaves the file, and is no failure of the run.
int remove_file(const std::string& path, const FileIdentity& identity) noexcept;
// Removes the name `path` itself, where the run created a file with OpenFor::new_results and
// cannot have its identity. A failure leaves it, and is no failure of the run.
void remove_name(const std::string& path) noexcept;

// Memory aligned to `alignment` (a power of two, at least the size of a pointer), or null; and
// its release.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;
void release_aligned(void* memory) noexcept;

// Opens the null device on each standard stream that is closed at start, where the system has
// closed standard streams.
void open_closed_standard_streams() noexcept;

// The name rule's system part, for a name trimmed and not empty: the full path it stands for (the
// home directory for a leading "~", the current directory for a relative name). None when the
// name needs a home directory that is not set (`error` 0), or when memory for the current
// directory cannot be had (`error` ENOMEM).
std::optional<std::string> full_path_of(std::string_view name, int& error);

// Leaves the process at once with `status`: nothing of the C library's is flushed or run.
[[noreturn]] void exit_process(int status) noexcept;

}  // namespace quillon::os
