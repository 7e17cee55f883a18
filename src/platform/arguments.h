// The program's command line, as the start-up reads it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, as `argc` and `argv` of main give them. On POSIX they
// are the bytes as given; on Windows they are read again from the wide command line and given in
// UTF-8, so that a work path with characters outside the ANSI code page survives.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform
