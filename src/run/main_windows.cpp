// The entry point on Windows: the console's events are held from the first instant (the run
// reports them once it can), the arguments come from the wide command line, and the run takes
// them as UTF-8.

#include <string>
#include <vector>

#include "os/windows/os_windows.h"
#include "run/run_sequence.h"

namespace {

// The program's first code: the loader calls the image's TLS callbacks once the libraries it
// imports are initialised, before the C runtime's start-up and wmain. A console event's thread
// that the system starts before then waits for the loader, and so finds the handler in.
void NTAPI on_process_start(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) quillon::os::hold_console_events();
}

}  // namespace

// Placed among the C runtime's TLS callbacks (between its .CRT$XLA and .CRT$XLZ), which the
// image's TLS directory lists.
extern "C" [[gnu::section(".CRT$XLQ"), gnu::used]] const PIMAGE_TLS_CALLBACK quillon_process_start =
    on_process_start;

int wmain(int argc, wchar_t** argv) {
  quillon::os::hold_console_events();  // where the loader has called no TLS callback
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(quillon::os::to_utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return quillon::run(argc, pointers.data());
}
