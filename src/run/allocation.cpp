// The program's own global allocation functions: every form of operator new and operator delete.
//
// Memory that cannot be had ends the run with failure 41, "insufficient virtual memory", and its
// report, instead of a std::bad_alloc. A thrown exception needs memory of its own, and when the
// address space is that short the C++ runtime cannot get it either and ends the process through
// std::terminate, without a report. So nothing is ever thrown for lack of memory: what the
// standard library allocates for the program (the strings of the paths and of the missing-file
// message) goes through here, and the program never installs a new handler.
//
// The forms taking std::nothrow keep their contract and give a null pointer, which their caller
// checks. The program's own large requests do not come here at all: the record buffer (realloc),
// DDIP and HESS (calloc) are checked where they are made, the record buffer's failure being 98,
// which names the file being read. What the C library allocates on its own is checked where it
// says ENOMEM (getcwd, realpath: 41); the call-stack table does without its backtrace, which
// allocates when it loads the unwinder.
//
// Linked into the program only, never into the test programs (GoogleTest keeps the library's own
// functions). Every delete is replaced as well, so that a sanitizer that intercepts new and
// delete sees malloc's blocks go back to free, each pair matching.

#include <cstdlib>
#include <new>

#include "os/os.h"
#include "run/fatal.h"

namespace {

void* allocated(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocated(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  return quillon::os::allocate_aligned(size == 0 ? 1 : size, align);
}

void* obtained(void* memory) {
  if (memory == nullptr) quillon::fatal_error(quillon::Failure::out_of_memory);
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return obtained(allocated(size)); }
void* operator new[](std::size_t size) { return obtained(allocated(size)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return obtained(allocated(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return obtained(allocated(size, alignment));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocated(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocated(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocated(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocated(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept {
  quillon::os::release_aligned(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  quillon::os::release_aligned(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  quillon::os::release_aligned(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  quillon::os::release_aligned(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  quillon::os::release_aligned(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  quillon::os::release_aligned(memory);
}
