// Start-up: the banner, the command line, the work directory and the choice of the node.
//
// Nothing here ends the process: each step returns what it decided, and the program does the
// exiting. Nothing here writes a host file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/record_file.h"

namespace lifecycle {

// The command-line arguments after the program's name.
using Arguments = std::vector<std::string>;

// Ends every work path; host file names follow it directly.
inline constexpr char kPathSeparator = '/';

// The exit code when NODEIDX2.TCH has no free node for the dealer (up to its end or node 255).
inline constexpr int kNoFreeNodeExitCode = 1;

struct StartUpResult {
  bool proceed = false;   // false: end the program with exit_code
  int exit_code = 0;
  std::string work_path;  // when proceeding: ends in kPathSeparator
};

// Prints the banner; then, in this order: without arguments the usage text (exit 0); the work
// path from the first argument; the missing-file message for NODEIDX.TCH, else for NODEIDX2.TCH,
// when that file cannot be opened in the work path (exit 0). Otherwise proceeds.
StartUpResult StartUp(const Arguments& args, const platform::Files& files,
                      platform::Console& console);

// The first argument as typed, with kPathSeparator appended unless it already ends in one.
std::string WorkPathOf(std::string_view argument);

struct NodeChoice {
  bool proceed = false;  // false: end the program with exit_code
  int exit_code = 0;
  uint8_t node = 0;      // when proceeding: 1 to 255
};

// The node to log on as. A second argument forces it: the whole argument must read as a whole
// number (hostlink::ParseWholeNumber) from 1 to 255, else the two invalid-node lines are printed
// (exit 0); a forced node is taken even when the host has it in use. Without one, the first node
// from 1 on whose NODEIDX2.TCH byte is 0; the end of the file, or node 255 passed, without one
// prints the no-free-node lines (exit kNoFreeNodeExitCode). Opening or closing NODEIDX2.TCH is
// fatal; the file is only read.
NodeChoice ChooseNode(const Arguments& args, const std::string& work_path,
                      const platform::Files& files, platform::Console& console);

}  // namespace lifecycle
