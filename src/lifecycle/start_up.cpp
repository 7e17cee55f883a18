#include "lifecycle/start_up.h"

#include <algorithm>
#include <array>
#include <utility>

#include "hostlink/records.h"
#include "hostlink/text.h"
#include "lifecycle/log_on.h"
#include "platform/dos_error.h"
#include "platform/terminal.h"

#ifndef VELDRA_VERSION
#error "the build hands the project's version to this file as VELDRA_VERSION"
#endif

namespace lifecycle {
namespace {

constexpr std::array<std::string_view, 5> kBanner{
    "",
    "VELDRA v2.00",
    "Blackjack game module for the KAV conference host",
    "Six decks, up to six hands a player; the dealer joins KAV as a node of its own",
    "",
};

constexpr std::string_view kMissingParameters = "Command line parameter(s) missing!";

// The usage after its first line: the arguments, an example, where the documentation is.
constexpr std::array<std::string_view, 9> kUsage{
    "",
    "Usage: VELDRA <work path> [<node>]",
    "",
    "<work path>  Is the path to KAV's work directory.",
    "<node>       Is optional and if given will force VELDRA to use the node even",
    "             if it is already taken.",
    "",
    "Eg: veldra /srv/kav/work",
    "For further help refer to the manual page veldra(1): man veldra",
};

constexpr std::array<std::string_view, 22> kHelp{
    "Usage: VELDRA <work path> [<node>]",
    "",
    "<work path>  Is the path to KAV's work directory.",
    "<node>       Is optional and if given will force VELDRA to use the node even",
    "             if it is already taken.",
    "             A node that another running VELDRA holds is never taken.",
    "",
    "Options:",
    "  -h, --help      shows this text",
    "  --version       shows the version",
    "  --config FILE   reads the table's settings from FILE (TOML); without it every",
    "                  setting has its default",
    "  --print-config  shows the settings in force as such a file, with the meaning,",
    "                  range and default of each",
    "  --              ends the options: a work path that begins with \"-\" follows it",
    "",
    "ESC on the console, or SIGTERM, SIGINT or SIGHUP, logs the dealer off the host",
    "and ends VELDRA with exit code 0.",
    "",
    "Eg: veldra /srv/kav/work",
    "    veldra /srv/kav/work 7",
    "For further help refer to the manual page veldra(1): man veldra",
};

void PrintMissingFile(platform::Console& err, std::string_view file, const std::string& work_path) {
  err.WriteLine("Error: The " + std::string(file) + " file was not found in the " + work_path +
                " directory!");
  err.WriteLine("Make sure KAV uses the same work path and has been previously run or is");
  err.WriteLine("currently running.");
}

// Whether both node index files hold a record for `node`; when not, says so on `err`, naming
// the node and how many nodes the host has. Claiming a node behind their end would only make
// the host's files longer: the host has no such node, and nobody could reach the dealer there.
bool HostHasNode(const std::string& work_path, const platform::Files& files, int node,
                 platform::Console& err) {
  const char* shortest = hostlink::kNodeIndexFile;
  int64_t records = -1;
  const std::pair<const char*, size_t> index_files[] = {
      {hostlink::kNodeIndexFile, hostlink::kNodeIndexRecordSize},
      {hostlink::kNodeActivityFile, hostlink::kFlagRecordSize}};
  for (const auto& [name, size] : index_files) {
    platform::RecordFile file = platform::RecordFile::Open(files, work_path + name, size);
    const int64_t count = file.Size();
    file.Close();
    if (records < 0 || count < records) {
      records = count;
      shortest = name;
    }
  }
  if (node < records) return true;
  // Record 0 is node 0's, which no user or dealer takes.
  const int64_t nodes = records > 1 ? records - 1 : 0;
  err.WriteLine("Invalid forced node passed!");
  err.WriteLine("Node " + std::to_string(node) + " is behind the end of " + work_path + shortest +
                ": the host has " +
                (nodes == 0   ? std::string("no node")
                 : nodes == 1 ? std::string("1 node, node 1")
                              : std::to_string(nodes) + " nodes, 1 to " + std::to_string(nodes)) +
                ".");
  return false;
}

// What the host's files say about a node.
struct NodeState {
  bool in_use = false;   // NODEIDX2.TCH byte 1
  bool dealers = false;  // its NODEIDX.TCH record holds the dealer's handle
  std::string user;      // the handle in its record
};

class HostIndex {
 public:
  HostIndex(const std::string& work_path, const platform::Files& files)
      : activity_(platform::RecordFile::Open(files, work_path + hostlink::kNodeActivityFile,
                                             hostlink::kFlagRecordSize)),
        index_(platform::RecordFile::Open(files, work_path + hostlink::kNodeIndexFile,
                                          hostlink::kNodeIndexRecordSize)) {}

  // The node's NODEIDX2.TCH byte; nullopt when the file ends before it.
  std::optional<uint8_t> ActivityByte(int node) {
    activity_.Seek(node);
    if (activity_.Eof()) return std::nullopt;
    std::array<uint8_t, 1> byte{};
    if (!activity_.Read(byte)) return std::nullopt;  // gone behind the end meanwhile
    return byte[0];
  }

  // The handle in the node's NODEIDX.TCH record; empty when the file ends before it.
  std::string Handle(int node) {
    index_.Seek(node);
    if (index_.Eof()) return {};
    hostlink::NodeIndexBytes bytes{};
    if (!index_.Read(bytes)) return {};
    return hostlink::ZeroTerminatedToText(hostlink::DecodeNodeIndex(bytes).handle).str();
  }

  NodeState State(int node) {
    NodeState state;
    state.in_use = ActivityByte(node) == 1;
    if (state.in_use) {
      state.user = Handle(node);
      state.dealers = state.user == kDealerHandle;
    }
    return state;
  }

  void Close() {
    activity_.Close();
    index_.Close();
  }

 private:
  platform::RecordFile activity_;
  platform::RecordFile index_;
};

void SayGhost(platform::Console& out, int node) {
  out.WriteLine("Node " + std::to_string(node) +
                " was left in use by a dealer that no longer runs; taking it back.");
}

// A dealer that runs takes its lock again within a second when its lock file was removed or
// replaced: a ghost is taken only when its lock is still free a little later.
void LookAgainLater(platform::Console& out, const platform::Files& files, int node) {
  out.WriteLine("Node " + std::to_string(node) +
                " is in use by a dealer whose lock nobody holds; looking again in a moment.");
  files.clock().Sleep(kGhostSecondLook);
}

void PrintNodeLocked(platform::Console& err, int node, const platform::LockFile& locks) {
  err.WriteLine("Error: Node " + std::to_string(node) + " is held by another VELDRA (its lock in " +
                locks.path() + ")!");
  err.WriteLine("Stop that dealer first, or give another node.");
}

// The search without a forced node: a ghost's node first, else the first free one; 0 when
// there is none. Nodes that another holds are passed by.
int SearchNode(HostIndex& host, platform::LockFile& locks) {
  int free_node = 0;
  for (int node = 1; node <= 255; ++node) {
    const std::optional<uint8_t> byte = host.ActivityByte(node);
    if (!byte) break;
    if (*byte != 0 && *byte != 1) continue;
    if (locks.HeldByOther(static_cast<uint32_t>(node))) continue;
    if (*byte == 1) {
      if (host.Handle(node) == kDealerHandle) return node;
    } else if (free_node == 0) {
      free_node = node;
    }
  }
  return free_node;
}

}  // namespace

CommandLine ReadCommandLine(const Arguments& args) {
  CommandLine line;
  // Options end at "--" or at the first operand: whatever follows the work path is an operand,
  // so that "-3" there is a forced node (an invalid one), not an option.
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!line.operands.empty()) options = false;
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--config") {
        if (++i == args.size()) {
          line.request = CommandLine::Request::kNoSettingsFile;
        } else {
          line.settings_file = args[i];
        }
        continue;
      }
      if (arg.rfind("--config=", 0) == 0) {
        line.settings_file = arg.substr(9);
        if (line.settings_file.empty()) line.request = CommandLine::Request::kNoSettingsFile;
        continue;
      }
      if (line.request != CommandLine::Request::kRun) continue;  // the first request counts
      if (arg == "-h" || arg == "--help") {
        line.request = CommandLine::Request::kHelp;
      } else if (arg == "--print-config") {
        line.request = CommandLine::Request::kPrintConfig;
      } else if (arg == "--version") {
        line.request = CommandLine::Request::kVersion;
      } else {
        line.request = CommandLine::Request::kUnknownOption;
        line.unknown_option = arg;
      }
    } else {
      line.operands.push_back(arg);
    }
  }
  return line;
}

std::string WorkPathOf(std::string_view argument) {
  std::string path(argument);
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

std::string SettingsLine(const std::string& settings_file) {
  return settings_file.empty() ? "Settings: none (every value at its default)"
                               : "Settings: " + settings_file;
}

StartUpResult StartUp(const Arguments& args, const platform::Files& files, platform::Console& out,
                      platform::Console& err) {
  const CommandLine line = ReadCommandLine(args);
  StartUpResult result;
  // The settings file's faults, one line each; false when there were any.
  const auto read_settings = [&line, &result, &err] {
    if (line.settings_file.empty()) return true;
    SettingsReading reading = LoadSettingsFile(line.settings_file);
    for (const std::string& fault : reading.faults) err.WriteLine(fault);
    if (!reading.ok()) {
      result.exit_code = kSettingsExitCode;
      return false;
    }
    result.settings = reading.settings;
    result.settings_file = line.settings_file;
    return true;
  };
  switch (line.request) {
    case CommandLine::Request::kHelp:
      for (std::string_view text : kHelp) out.WriteLine(text);
      return result;
    case CommandLine::Request::kVersion:
      out.WriteLine("veldra " VELDRA_VERSION);
      return result;
    case CommandLine::Request::kPrintConfig:
      if (read_settings()) result.printed_settings = PrintSettings(result.settings);
      return result;
    case CommandLine::Request::kRun:
    case CommandLine::Request::kUnknownOption:
    case CommandLine::Request::kNoSettingsFile:
      break;
  }
  for (std::string_view text : kBanner) out.WriteLine(text);
  if (line.request != CommandLine::Request::kRun || line.operands.empty()) {
    if (line.request == CommandLine::Request::kNoSettingsFile) {
      err.WriteLine("The option --config needs the name of the settings file!");
    } else if (line.request == CommandLine::Request::kUnknownOption) {
      err.WriteLine("Unknown option " + line.unknown_option +
                    " (a work path that begins with \"-\" goes after \"--\")!");
    } else {
      err.WriteLine(kMissingParameters);
    }
    for (std::string_view text : kUsage) err.WriteLine(text);
    result.exit_code = kUsageExitCode;
    return result;
  }
  // The whole command line is checked before any file is looked at.
  if (line.operands.size() >= 2) {
    int32_t number = 0;
    if (!hostlink::ParseWholeNumber(line.operands[1], &number) || number < 1 || number > 255) {
      err.WriteLine("Invalid forced node passed!");
      err.WriteLine("Node must be from 1 to 255");
      result.exit_code = kInvalidNodeExitCode;
      return result;
    }
    result.forced_node = static_cast<uint8_t>(number);
  }
  if (!read_settings()) return result;
  result.work_path = WorkPathOf(line.operands[0]);
  for (const char* name : {hostlink::kNodeIndexFile, hostlink::kNodeActivityFile}) {
    if (!files.FileExists(result.work_path + name)) {
      PrintMissingFile(err, name, result.work_path);
      result.exit_code = kMissingFileExitCode;
      return result;
    }
  }
  if (result.forced_node && !HostHasNode(result.work_path, files, *result.forced_node, err)) {
    result.exit_code = kInvalidNodeExitCode;
    return result;
  }
  result.proceed = true;
  return result;
}

std::unique_ptr<platform::LockFile> TakeChoosingLock(const std::string& work_path,
                                                     const platform::Files& files,
                                                     const std::function<bool()>& stop_requested,
                                                     platform::Console& err, int* exit_code,
                                                     std::chrono::milliseconds bound) {
  std::unique_ptr<platform::LockFile> locks;
  const std::string path = work_path + kNodeLockFile;
  if (const int code = platform::LockFile::Open(path, &locks); code != 0)
    files.Fail(code, "open", path);
  // In short waits, so that a stop is honoured at once.
  constexpr std::chrono::milliseconds kStep{100};
  platform::Clock& clock = files.clock();
  const std::chrono::nanoseconds give_up = clock.Steady() + bound;
  while (!locks->Lock(kChoosingLock, std::min(kStep, bound), clock)) {
    if (stop_requested && stop_requested()) {
      *exit_code = 0;
      return nullptr;
    }
    if (clock.Steady() >= give_up) {
      err.WriteLine("Error: Another program has held " + path + " for " +
                    std::to_string(bound.count() / 1000) + " seconds!");
      err.WriteLine("Start VELDRA again once the other dealer is logged on.");
      *exit_code = kNodeLockedExitCode;
      return nullptr;
    }
  }
  return locks;
}

NodeChoice ChooseNode(std::optional<uint8_t> forced, const std::string& work_path,
                      const platform::Files& files, platform::LockFile& locks,
                      platform::Console& out, platform::Console& err) {
  NodeChoice choice;
  int node = 0;
  if (forced) {
    node = *forced;
    if (locks.HeldByOther(static_cast<uint32_t>(node))) {
      PrintNodeLocked(err, node, locks);
      choice.exit_code = kNodeLockedExitCode;
      return choice;
    }
    HostIndex host(work_path, files);
    const NodeState state = host.State(node);
    host.Close();
    if (state.dealers) {
      LookAgainLater(out, files, node);
      if (locks.HeldByOther(static_cast<uint32_t>(node))) {
        PrintNodeLocked(err, node, locks);
        choice.exit_code = kNodeLockedExitCode;
        return choice;
      }
      SayGhost(out, node);
    } else if (state.in_use) {
      // The name is anybody's: no byte of it may act on the operator's terminal.
      err.WriteLine("Warning: Node " + std::to_string(node) + " is in use by " +
                    platform::LineForPlainOutput(state.user, platform::PlainTextOfLocale()) +
                    "; VELDRA takes it all the same, and messages waiting there are lost.");
    }
  } else {
    bool ghost = false;
    // A ghost is taken once it was found twice in a row, kGhostSecondLook apart; the bound only
    // keeps dealers that keep coming back from holding a start up for ever.
    for (int looked_at = 0, looks = 0;; ++looks) {
      HostIndex host(work_path, files);
      node = SearchNode(host, locks);
      ghost = node != 0 && host.State(node).dealers;
      host.Close();
      if (!ghost || node == looked_at || looks == 255) break;
      LookAgainLater(out, files, node);
      looked_at = node;
    }
    if (node == 0) {
      err.WriteLine("Error: No free node was found in the " + work_path +
                    hostlink::kNodeActivityFile + " file!");
      err.WriteLine("Free a node in KAV, or force one on the command line.");
      choice.exit_code = kNoFreeNodeExitCode;
      return choice;
    }
    if (ghost) SayGhost(out, node);
  }
  if (!locks.TryLock(static_cast<uint32_t>(node))) {  // taken by someone who did not wait
    PrintNodeLocked(err, node, locks);
    choice.exit_code = kNodeLockedExitCode;
    return choice;
  }
  choice.node = static_cast<uint8_t>(node);
  choice.proceed = true;
  return choice;
}

NodeLockState KeepNodeLock(std::unique_ptr<platform::LockFile>* locks, uint8_t node,
                           int* open_error) {
  if ((*locks)->UnderItsName()) return NodeLockState::kKept;
  std::unique_ptr<platform::LockFile> named;
  if (const int code = platform::LockFile::Open((*locks)->path(), &named); code != 0) {
    // No folder under the name any more (the open creates a missing file): no start can take a
    // lock there either, and the host's files, gone with it, end the run in their own way.
    if (code == platform::kDosFileNotFound || code == platform::kDosPathNotFound)
      return NodeLockState::kKept;
    if (open_error != nullptr) *open_error = code;
    return NodeLockState::kUnopenable;
  }
  if (!named->TryLock(node)) return NodeLockState::kLost;
  *locks = std::move(named);
  return NodeLockState::kTakenAgain;
}

}  // namespace lifecycle
