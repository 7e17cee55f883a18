/*
 * Turns the command line into the run of one subcommand, and holds the argument parsing, clock and
 * node choice that the subcommands share. main drops the program's name and the subcommand, hands
 * the rest to the matching Run function and returns its result as the exit code. The Run functions
 * fill an Args through ParseArgs and check numbers with ParseInt; for a user, ChooseUserNode must
 * then take a node before HostUser logs him on. An exception that a subcommand lets through
 * becomes a message and exit code 1.
 */
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "host_user.h"
#include "kavsim.h"
#include "user_console.h"

namespace kavsim {
namespace {

// The one account of the command line: the manual page's synopsis and options follow it (a test
// holds them to it), and the other documents point here.
const char kUsage[] =
    "usage:\n"
    "  kavsim init DIR --nodes N\n"
    "      a host's work directory for nodes 1 to N (1 to 255)\n"
    "  kavsim chat DIR --name NAME [--node K] [--female] [--plain] [--force] [--check]\n"
    "      you, as a user on node K (the first free node without --node);\n"
    "      --check: only checks the name and the options\n"
    "  kavsim bot DIR --name NAME [--node K] [--female] [--games G] [--seed S]\n"
    "             [--think MS|LO-HI] [--bet B] [--misbehave LIST] [--bank] [--force]\n"
    "             [--starting-balance N] [--default-bet B]\n"
    "      a player who plays by basic strategy; LIST is comma-separated from\n"
    "      typos, garbage, abuse, leave, drop, noslash, or all; --bank: the\n"
    "      dealer keeps balances by handle, across leaving and its restarts\n"
    "  kavsim serve DIR [--listen ADDRESS:PORT] [--web [ADDRESS:PORT]] [--max-users N]\n"
    "               [--idle S] [--login S] [--logins-per-address N] [--logins-per-minute N]\n"
    "      the host's users over telnet (default 127.0.0.1:2323) and in web browsers\n"
    "      (--web, default 127.0.0.1:8023; telnet then only with --listen), one node each;\n"
    "      from one address at most N logging in at once (4) and N a minute (20)\n"
    "  kavsim drop DIR --node K\n"
    "      the program on node K has gone without logging off: the others hear\n"
    "      that it lost the line, and the node is freed\n"
    "  kavsim --help\n"
    "      this text (kavsim(1) is the manual)\n";

}  // namespace

bool ParseArgs(int argc, char** argv, const std::set<std::string>& valued,
               const std::set<std::string>& flags, Args& out, std::string& error) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (valued.count(a) != 0) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--name --female" gives the name
      // "--female" and sets no flag. When an option is repeated, its last value stands.
      out.values[a] = argv[++i];
    } else if (flags.count(a) != 0) {
      out.flags.insert(a);
    } else if (!a.starts_with("--") && out.dir.empty()) {
      // Only the first word without "--" becomes the directory; a second one falls through to the
      // error below, as does an unknown option.
      out.dir = a;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  if (out.dir.empty()) {
    error = "the work directory is missing";
    return false;
  }
  return true;
}

// The whole text must be the number: from_chars takes no leading space or plus sign, and the test
// of `end` refuses "12x". `out` may be changed even when the result is false: "300" with a `hi` of
// 255 leaves 300 in it, so callers must look at the result first.
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

// Counts on the steady clock, which setting the system's time does not move; only differences
// between two results mean anything.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Complain(const std::string& text) {
  kav::WriteErr(text + "\n");
}

bool ChooseUserNode(const kav::HostDir& dir, const Args& args, int& node, std::string& error) {
  kav::HostDir host = dir;
  const kav::HostLock lock(host);  // until the node is taken: nobody chooses meanwhile
  const auto name = args.values.find("--name");
  auto take = [&](int chosen) {
    node = chosen;
    kav::HostUser::ClaimNode(host, node, name != args.values.end() ? name->second : "",
                             args.flags.count("--female") != 0, lock);
    return true;
  };
  const int count = dir.NodeCount();
  auto given = args.values.find("--node");
  if (given != args.values.end()) {
    int64_t n = 0;
    // The count includes node 0, which no user gets: with 11 records, nodes 1 to 10 are accepted,
    // and the message names 10.
    if (!ParseInt(given->second, 1, 255, n) || n >= count) {
      error = "--node must be from 1 to " + std::to_string(std::min(count - 1, 255));
      return false;
    }
    if (dir.InUse(static_cast<int>(n)) != 0 && args.flags.count("--force") == 0) {
      error = "node " + std::to_string(n) + " is in use (by " + dir.Handle(static_cast<int>(n)) +
              "); give --force to take it all the same";
      return false;
    }
    return take(static_cast<int>(n));
  }
  const std::vector<uint8_t> activity = dir.ReadFile("NODEIDX2.TCH");  // one read for all
  // Takes the lowest free node: the bytes 0 1 1 0 give node 3, as the search starts behind node 0.
  // The size is tested as well because the file is read apart from the count and may be shorter.
  for (int n = 1; n < count && n <= 255 && static_cast<size_t>(n) < activity.size(); ++n) {
    if (activity[static_cast<size_t>(n)] == 0) return take(n);
  }
  error = "every node is in use";
  return false;
}

int RunInit(int argc, char** argv) {
  Args args;
  std::string error;
  int64_t nodes = 0;
  if (!ParseArgs(argc, argv, {"--nodes"}, {}, args, error) || args.values.count("--nodes") == 0 ||
      !ParseInt(args.values["--nodes"], 1, 255, nodes)) {
    // ParseArgs sets `error` when it fails; an empty one therefore means that --nodes was missing
    // or out of range.
    Complain("kavsim init: " + (error.empty() ? "--nodes must be from 1 to 255" : error));
    kav::WriteErr(kUsage);
    return 2;
  }
  std::error_code ec;
  // The path is UTF-8 on every system; a path made of a plain string would be read in the
  // system's narrow code page, which on Windows is no UTF-8.
  std::filesystem::create_directories(std::u8string(args.dir.begin(), args.dir.end()), ec);
  kav::HostDir dir(args.dir);
  dir.Init(static_cast<int>(nodes));
  kav::WriteOut(dir.path() + ": a host's work directory for nodes 1 to " + std::to_string(nodes) +
                "\n");
  return 0;
}

}  // namespace kavsim

int main(int argc, char** argv) {
  std::vector<std::string> words = kav::CommandLine(argc, argv);
  std::vector<char*> pointers;
  // The pointers lead into the strings of `words`, which must stay unchanged and alive until the
  // subcommand returns. The null added behind them ends the list as in any argv and is not counted
  // in argc.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = pointers.data();
  if (argc < 2) {
    kav::WriteErr(kavsim::kUsage);
    return 2;
  }
  std::string command = argv[1];
  try {
    if (command == "init") return kavsim::RunInit(argc - 2, argv + 2);
    if (command == "chat") return kavsim::RunChat(argc - 2, argv + 2);
    if (command == "bot") return kavsim::RunBot(argc - 2, argv + 2);
    if (command == "serve") return kavsim::RunServe(argc - 2, argv + 2);
    if (command == "drop") return kavsim::RunDrop(argc - 2, argv + 2);
  } catch (const std::exception& e) {
    kavsim::Complain("kavsim " + command + ": " + e.what());
    return 1;
  }
  // Reached by every word that is no subcommand: a request for help prints the usage to standard
  // output and succeeds, anything else gets it on standard error with exit code 2.
  const bool help = command == "help" || command == "--help";
  (help ? kav::WriteOut : kav::WriteErr)(kavsim::kUsage);
  return help ? 0 : 2;
}
