/*
 * Copies main's argv into owned strings.
 */
#include "platform/arguments.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past the range's end.
  if (argc <= 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform
