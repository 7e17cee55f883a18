// Start-up: the command line, the banner, the work directory and the choice of the node.
//
// Nothing here ends the process: each step returns what it decided, and the program does the
// exiting. Nothing here writes a host file. What the operator reads goes to `out` (the banner,
// the help, the console lines); what went wrong goes to `err`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/settings.h"
#include "platform/console.h"
#include "platform/lock_file.h"
#include "platform/record_file.h"

namespace lifecycle {

// The command-line arguments after the program's name.
using Arguments = std::vector<std::string>;

// Ends every work path; host file names follow it directly.
inline constexpr char kPathSeparator = '/';

// Exit codes of the ends at start-up (every orderly end is 0; a run-time error exits with its
// DOS error number). A usage error is EX_USAGE (64), apart from every DOS error number.
inline constexpr int kUsageExitCode = 64;        // no work path, or an unknown option
inline constexpr int kSettingsExitCode = 64;     // a settings file that is refused
inline constexpr int kMissingFileExitCode = 1;   // NODEIDX.TCH or NODEIDX2.TCH not there
inline constexpr int kInvalidNodeExitCode = 64;  // the forced node is no node from 1 to 255
inline constexpr int kNoFreeNodeExitCode = 1;    // every node is in use or held
inline constexpr int kNodeLockedExitCode = 1;    // another dealer holds the node, or the lock

// The lock file in the work directory: position n (1 to 255) is held by the dealer logged on
// at node n for as long as it runs; kChoosingLock by the dealer that is choosing and claiming
// a node, so that two dealers started at once never take the same one.
inline constexpr const char* kNodeLockFile = "VELDRA.LCK";
inline constexpr uint32_t kChoosingLock = 256;
// How long a dealer waits for another one to finish choosing its node.
inline constexpr std::chrono::milliseconds kChoosingLockBound{10000};
// A running dealer makes sure once a second that its node lock is in the file under
// kNodeLockFile's name (KeepNodeLock); a start that finds a ghost looks at it again after
// kGhostSecondLook, a little longer, so that a dealer taking its lock again is seen.
inline constexpr std::chrono::milliseconds kGhostSecondLook{1500};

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

struct StartUpResult {
  bool proceed = false;  // false: end the program with exit_code
  int exit_code = 0;
  std::string work_path;               // when proceeding: ends in kPathSeparator
  std::optional<uint8_t> forced_node;  // from the second operand, when there is one
  Settings settings;                   // when proceeding: the settings in force
  std::string settings_file;           // the file they were read from; empty: none, defaults
  // For --print-config: the settings file to write to standard output whole, as it is (not as
  // console lines, which may be dropped), before the program ends.
  std::string printed_settings;
};

// How the console names the settings in force: "Settings: FILE", or "Settings: none (every value
// at its default)".
std::string SettingsLine(const std::string& settings_file);

// In this order: -h/--help prints the help to `out` (exit 0); --version prints
// "veldra <version>" to `out` (exit 0); --print-config leaves the settings in force (those of
// --config FILE, else the defaults) as a settings file in printed_settings (exit 0), or prints
// the faults of FILE to `err` (exit kSettingsExitCode); otherwise the banner goes to `out`, then an
// unknown option (its line and the usage), --config without a file, or no work path (the usage)
// goes to `err` (exit kUsageExitCode); a second operand that is no whole number
// (hostlink::ParseWholeNumber) from 1 to 255 prints the two invalid-node lines to `err` (exit
// kInvalidNodeExitCode). Then, the command line being usable: the faults of the settings file,
// one line each, go to `err` (exit kSettingsExitCode); the missing-file message for
// NODEIDX.TCH, else for NODEIDX2.TCH, when that file cannot be opened in the work path, goes to
// `err` (exit kMissingFileExitCode); a forced node behind the end of NODEIDX.TCH or
// NODEIDX2.TCH (a node the host does not have) prints the first invalid-node line and one that
// names the node and the host's number of nodes (exit kInvalidNodeExitCode); both files are
// only read. Otherwise proceeds.
StartUpResult StartUp(const Arguments& args, const platform::Files& files, platform::Console& out,
                      platform::Console& err);

// The first argument as typed, with kPathSeparator appended unless it already ends in one.
std::string WorkPathOf(std::string_view argument);

// Opens the work path's kNodeLockFile (fatal when it cannot be opened) and takes kChoosingLock,
// waiting up to `bound` (on the files' clock) while another dealer holds it. Returns nullptr when
// the program is to end instead: a stop was requested meanwhile (*exit_code 0), or another held the
// lock all that time, said on `err` (*exit_code kNodeLockedExitCode).
std::unique_ptr<platform::LockFile> TakeChoosingLock(
    const std::string& work_path, const platform::Files& files,
    const std::function<bool()>& stop_requested, platform::Console& err, int* exit_code,
    std::chrono::milliseconds bound = kChoosingLockBound);

struct NodeChoice {
  bool proceed = false;  // false: end the program with exit_code
  int exit_code = 0;
  uint8_t node = 0;  // when proceeding: 1 to 255, and its lock held in the lock file
};

// The node to log on as. REQUIRES: `locks` is the work path's kNodeLockFile and holds
// kChoosingLock, and keeps holding it until the node is claimed.
//
// A forced node (1 to 255) is taken even when the host has it in use: a user on it is named in a
// warning on `err`. Without one, the search takes the
// first node whose NODEIDX2.TCH byte is 1 and whose record is the dealer's but whose lock nobody
// holds (a dealer that ended without logging off: a ghost), else the first node from 1 on whose
// byte is 0 and whose lock nobody holds; the end of the file, or node 255 passed, without one
// prints the no-free-node lines (exit kNoFreeNodeExitCode). A ghost's node taken, forced or not,
// is said on `out`, and is taken only after a second look kGhostSecondLook later (on the files'
// clock, said on `out` first) still finds its lock free: a dealer that is taking its lock again
// is no ghost. A node whose lock another holds is never taken: forced, it is refused on
// `err` (exit kNodeLockedExitCode). On success the node's lock is held in `locks`.
//
// Opening or closing NODEIDX2.TCH or NODEIDX.TCH is fatal; both are only read.
NodeChoice ChooseNode(std::optional<uint8_t> forced, const std::string& work_path,
                      const platform::Files& files, platform::LockFile& locks,
                      platform::Console& out, platform::Console& err);

enum class NodeLockState {
  kKept,        // the lock is where it was
  kTakenAgain,  // the file had gone from its name; the lock is now in the one under it
  kLost,        // the file had gone, and another dealer holds the node in the one under it
  kUnopenable,  // the file had gone, and the one under the name cannot be opened here
};

// For the running dealer. REQUIRES: *locks holds `node`'s lock. When *locks is no longer the
// file under its name (it was removed or replaced, so a start would not see the lock), opens
// the file under the name (creating it, as LockFile::Open does) and takes the node's lock
// there: *locks is then that file (the old one is closed). When the name cannot be opened (the
// file is another user's, say) nothing changes, the DOS error goes to *open_error (when given)
// and the answer is kUnopenable: the lock then holds off no start, so the dealer must end. When
// the folder itself is gone (file or path not found) the answer is kKept: no start can take a
// lock there either.
NodeLockState KeepNodeLock(std::unique_ptr<platform::LockFile>* locks, uint8_t node,
                           int* open_error = nullptr);

}  // namespace lifecycle
