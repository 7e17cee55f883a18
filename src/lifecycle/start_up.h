// Start-up: the command line and its usage, the settings file, and the host's index files
// looked at before anything is touched.
//
// Nothing here ends the process: each step gives what it decided (Step), and the program does
// the exiting. Nothing here writes a host file. What the operator reads goes to `out` (the
// banner, the help, the console lines); what went wrong goes to `err`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/exit_codes.h"
#include "lifecycle/settings.h"
#include "platform/console.h"
#include "platform/record_file.h"

namespace lifecycle {

// The command-line arguments after the program's name.
using Arguments = std::vector<std::string>;

// Ends every work path; host file names follow it directly.
inline constexpr char kPathSeparator = '/';

// The command line, read: options before the first operand and before "--", everything else
// operands in order (after the work path, "-3" or "--" is an operand like any other). -h and
// --help ask for the help, --version for the version, --print-config for the settings in force;
// --config FILE (or --config=FILE) names the settings file, the last one given counting, and
// without a FILE is kNoSettingsFile; any other argument that starts with "-" is an unknown
// option.
struct CommandLine {
  enum class Request { kRun, kHelp, kVersion, kPrintConfig, kUnknownOption, kNoSettingsFile };
  Request request = Request::kRun;
  std::vector<std::string> operands;  // the work path, the forced node, ignored ones
  std::string unknown_option;         // the first one, when kUnknownOption
  std::string settings_file;          // empty: none given
};
CommandLine ReadCommandLine(const Arguments& args);

// What start-up settles for the run.
struct Started {
  std::string work_path;               // ends in kPathSeparator
  std::optional<uint8_t> forced_node;  // from the second operand, when there is one
  Settings settings;                   // the settings in force
  std::string settings_file;           // the file they were read from; empty: none, defaults
};

// Writes the settings file that --print-config asks for whole (not as console lines, which may
// be dropped); false when it could not be written.
using PrintFile = std::function<bool(std::string_view text)>;

// How the console names the settings in force: "Settings: FILE", or "Settings: none (every value
// at its default)".
std::string SettingsLine(const std::string& settings_file);

// In this order: -h/--help prints the help to `out` (kExitOrderly); --version prints
// "veldra <version>" to `out` (kExitOrderly); --print-config hands the settings in force (those
// of --config FILE, else the defaults) as a settings file to `print_file` (kExitOrderly, or
// kExitUsage with a line on `err` when it could not be written), or prints the faults of FILE to
// `err` (kExitUsage); otherwise the banner goes to `out`, then an unknown option (its line and
// the usage), --config without a file, or no work path (the usage) goes to `err` (kExitUsage); a
// second operand that is no whole number (hostlink::ParseWholeNumber) from 1 to 255 prints the
// two invalid-node lines to `err` (kExitUsage). Then, the command line being usable: the faults
// of the settings file, one line each, go to `err` (kExitUsage); the missing-file message for
// NODEIDX.TCH, else for NODEIDX2.TCH, when that file cannot be opened in the work path, goes to
// `err` (kExitNoNode); a forced node behind the end of NODEIDX.TCH or NODEIDX2.TCH (a node the
// host does not have) prints the first invalid-node line and one that names the node and the
// host's number of nodes (kExitUsage); both files are only read. Otherwise gives what it settled.
Step<Started> StartUp(const Arguments& args, const platform::Files& files, platform::Console& out,
                      platform::Console& err, const PrintFile& print_file);

// The first argument as typed, with kPathSeparator appended unless it already ends in one.
std::string WorkPathOf(std::string_view argument);

}  // namespace lifecycle
