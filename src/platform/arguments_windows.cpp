// The command line on Windows: main's argv is in the ANSI code page, which cannot hold every
// character of a path; the wide command line can.
#include "platform/arguments.h"
#include "platform/windows_api.h"
// After windows_api.h, which includes windows.h: shellapi.h needs it first.
#include <shellapi.h>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    if (argc <= 1 || argv == nullptr) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
