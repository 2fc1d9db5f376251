// The entry point on Windows: the arguments come from the wide command line, and the run takes
// them as UTF-8.

#include <string>
#include <vector>

#include "os/windows/os_windows.h"
#include "run/run_sequence.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(quillon::os::to_utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return quillon::run(argc, pointers.data());
}
