// The call stack on Windows: the loaded modules from the process's module list, the active calls
// from RtlCaptureStackBackTrace (the unwind tables of the x64 code).

#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <cstdint>

#include "os/call_stack_walk.h"
#include "os/windows/os_windows.h"

namespace quillon::os {

int walk_stack(std::uintptr_t* frames, int size) noexcept {
  constexpr int most = 128;
  void* addresses[most];
  const DWORD wanted = static_cast<DWORD>(size < most ? size : most);
  const int captured = RtlCaptureStackBackTrace(0, wanted, addresses, nullptr);
  // Above the thread's start there is no call: the walk may go on there, through whatever the
  // stack holds, from the first null address.
  int count = 0;
  while (count < captured && addresses[count] != nullptr) {
    frames[count] = reinterpret_cast<std::uintptr_t>(addresses[count]);
    ++count;
  }
  return count;
}

void list_code_images(CodeImageSink add) noexcept {
  const HANDLE process = GetCurrentProcess();
  HMODULE modules[64];
  DWORD needed = 0;
  if (!K32EnumProcessModules(process, modules, sizeof modules, &needed)) return;
  const DWORD count = needed / sizeof(HMODULE) < 64 ? needed / sizeof(HMODULE) : 64;
  for (DWORD i = 0; i < count; ++i) {
    MODULEINFO information{};
    wchar_t wide[MAX_PATH];
    char name[4 * MAX_PATH];
    if (!K32GetModuleInformation(process, modules[i], &information, sizeof information)) continue;
    const DWORD length = K32GetModuleBaseNameW(process, modules[i], wide, MAX_PATH);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), name,
                                         sizeof name, nullptr, nullptr);
    const auto low = reinterpret_cast<std::uintptr_t>(information.lpBaseOfDll);
    add(low, low + information.SizeOfImage, std::string_view(name, static_cast<std::size_t>(size)));
  }
}

// By the x64 unwind tables, from the thread's registers: the frame of a function without an entry
// (a leaf) holds only its return address.
int walk_thread_stack(HANDLE thread, std::uintptr_t* frames, int size) noexcept {
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  if (!GetThreadContext(thread, &context)) return 0;
  int count = 0;
  while (count < size && context.Rip != 0) {
    frames[count++] = context.Rip;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 establisher_frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                     &establisher_frame, nullptr);
  }
  return count;
}

}  // namespace quillon::os
