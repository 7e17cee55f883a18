/*
 * Turns the command line into either the facts a run needs or an exit code, printing what the
 * operator should read. StartUp drives it: ReadCommandLine sorts the arguments without printing,
 * then help, version and --print-config are answered before the banner. For a run the checks
 * follow in a fixed order: operands, settings file, presence of the index files, and last the
 * forced node against their length. Helpers that refuse write their own message to `err` and give
 * back a code or false, so StartUp adds no text of its own to a refusal. The first check that
 * fails decides which message appears.
 */
#include "lifecycle/start_up.h"

#include <array>
#include <utility>

#include "hostlink/records.h"
#include "hostlink/text.h"

#ifndef VELDRA_VERSION
#error "the build hands the project's version to this file as VELDRA_VERSION"
#endif

namespace lifecycle {
namespace {

// The array size is spelled out here and in the tables below: a line added without raising it does
// not compile, and a size too large prints empty lines at the end.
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

// Goes to `out` with exit code kExitOrderly, whereas kUsage follows an error line on `err`. The
// two repeat the text on the arguments, so a change to the operands has to be made in both.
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

// Expects `work_path` with its separator already appended, so "/w" typed by the operator reads
// "/w/" in the message.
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
  // -1 means that no file has been measured yet, so the first count is taken whatever it is, 0
  // included.
  int64_t records = -1;
  const std::pair<const char*, size_t> index_files[] = {
      {hostlink::kNodeIndexFile, hostlink::kNodeIndexRecordSize},
      {hostlink::kNodeActivityFile, hostlink::kFlagRecordSize}};
  for (const auto& [name, size] : index_files) {
    platform::RecordFile file = platform::RecordFile::Open(files, work_path + name, size);
    const int64_t count = file.Size();
    file.Close();
    // Keeps the smaller count and the file it came from. The comparison is strict, so with 5
    // records in each file the first one, kNodeIndexFile, is the one named.
    if (records < 0 || count < records) {
      records = count;
      shortest = name;
    }
  }
  // Records are numbered from 0, so 5 records reach up to node 4: 4 < 5 passes and 5 < 5 does not.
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

// The settings of `file` (the defaults without one), or their faults said on `err`, one line
// each.
Step<Settings> LoadSettings(const std::string& file, platform::Console& err) {
  // No file was named, so nothing is opened and the default-constructed settings apply.
  if (file.empty()) return Settings{};
  const SettingsReading reading = LoadSettingsFile(file);
  for (const std::string& fault : reading.faults) err.WriteLine(fault);
  if (!reading.ok()) return Ended{kExitUsage};
  return reading.settings;
}

// --print-config: the settings in force, as a file.
Step<Started> PrintConfig(const std::string& file, platform::Console& err,
                          const PrintFile& print_file) {
  const Step<Settings> settings = LoadSettings(file, err);
  // A Step<Settings> cannot be returned as a Step<Started>, so only its exit code is carried over;
  // the faults are already on `err`.
  if (!settings) return Ended{settings.exit_code()};
  if (!print_file(PrintSettings(*settings))) {
    err.WriteLine("Error: The settings could not be written to standard output!");
    return Ended{kExitUsage};
  }
  return Ended{kExitOrderly};
}

// The usage errors of a command line that asks for a run, and its forced node, when it has one.
Step<std::optional<uint8_t>> CheckOperands(const CommandLine& line, platform::Console& err) {
  // Relies on StartUp having answered help, version and --print-config already: any of those
  // arriving here would be reported as missing parameters. An option error wins over the operands,
  // even when a work path was given.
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
    return Ended{kExitUsage};
  }
  // An empty optional inside a successful Step means "no node forced"; a refusal is an Ended
  // instead. Callers have to test the Step first and the optional second.
  if (line.operands.size() < 2) return std::optional<uint8_t>();
  int32_t number = 0;
  // The range is checked while the number is still 32 bits wide. The cast below would otherwise
  // turn 256 into 0 and 300 into 44, which is a different node. Operands after the second are not
  // looked at.
  if (!hostlink::ParseWholeNumber(line.operands[1], &number) || number < 1 || number > 255) {
    err.WriteLine("Invalid forced node passed!");
    err.WriteLine("Node must be from 1 to 255");
    return Ended{kExitUsage};
  }
  return std::optional<uint8_t>(static_cast<uint8_t>(number));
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
        // Steps on to the next argument and takes it whatever it looks like: in "--config
        // --print-config" the second word is a file name and asks for nothing.
        if (++i == args.size()) {
          line.request = CommandLine::Request::kNoSettingsFile;
        } else {
          line.settings_file = args[i];
        }
        // Leaves before the request check below, so a settings file is picked up even after
        // --print-config has set the request.
        continue;
      }
      if (arg.rfind("--config=", 0) == 0) {
        // 9 is the length of "--config=", so "--config=a.toml" leaves "a.toml".
        line.settings_file = arg.substr(9);
        if (line.settings_file.empty()) line.request = CommandLine::Request::kNoSettingsFile;
        continue;
      }
      // Only the request is settled at this point; the loop runs on, so that later operands and
      // settings files are still collected.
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
  // The empty test comes first because back() on an empty string is undefined.
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

std::string SettingsLine(const std::string& settings_file) {
  return settings_file.empty() ? "Settings: none (every value at its default)"
                               : "Settings: " + settings_file;
}

Step<Started> StartUp(const Arguments& args, const platform::Files& files, platform::Console& out,
                      platform::Console& err, const PrintFile& print_file) {
  const CommandLine line = ReadCommandLine(args);
  switch (line.request) {
    case CommandLine::Request::kHelp:
      for (std::string_view text : kHelp) out.WriteLine(text);
      return Ended{kExitOrderly};
    case CommandLine::Request::kVersion:
      out.WriteLine("veldra " VELDRA_VERSION);
      return Ended{kExitOrderly};
    case CommandLine::Request::kPrintConfig:
      // Returns before the banner is printed, which leaves `out` untouched.
      return PrintConfig(line.settings_file, err, print_file);
    // The two option errors go on with a run as far as the banner; CheckOperands then reports
    // them.
    case CommandLine::Request::kRun:
    case CommandLine::Request::kUnknownOption:
    case CommandLine::Request::kNoSettingsFile:
      break;
  }
  for (std::string_view text : kBanner) out.WriteLine(text);
  // The whole command line is checked before any file is looked at.
  const Step<std::optional<uint8_t>> forced = CheckOperands(line, err);
  if (!forced) return Ended{forced.exit_code()};
  const Step<Settings> settings = LoadSettings(line.settings_file, err);
  if (!settings) return Ended{settings.exit_code()};
  // operands[0] exists because CheckOperands refuses an empty list. The values are matched to the
  // members of Started by position, so reordering that struct means reordering this line.
  Started started{WorkPathOf(line.operands[0]), *forced, *settings, line.settings_file};
  // Stops at the first file that is absent, so with both gone only kNodeIndexFile is named.
  for (const char* name : {hostlink::kNodeIndexFile, hostlink::kNodeActivityFile}) {
    if (!files.FileExists(started.work_path + name)) {
      PrintMissingFile(err, name, started.work_path);
      return Ended{kExitNoNode};
    }
  }
  // Comes after the loop above, so both files were found before HostHasNode opens them. Without a
  // forced node their length is not checked at all.
  if (started.forced_node && !HostHasNode(started.work_path, files, *started.forced_node, err)) {
    return Ended{kExitUsage};
  }
  return started;
}

}  // namespace lifecycle
