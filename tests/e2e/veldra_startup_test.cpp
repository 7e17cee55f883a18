// The real dealer binary from the outside: its command line, its start and its orderly end on a
// stop signal. None of these depends on a game being played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"

namespace {

using std::chrono::seconds;

// Generous: the tests wait for states, not for speeds.
constexpr seconds kLimit{30};

// The dealer as a child process: standard input from /dev/null, standard output and standard
// error into pipes that the test reads as it goes.
class Veldra {
 public:
  explicit Veldra(const std::vector<std::string>& args, const std::string& cwd = "") {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      std::vector<std::string> all{VELDRA_BINARY};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  }
  ~Veldra() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  void Signal(int signal_number) const { kill(pid_, signal_number); }
  // The reader of its standard output goes away: later writes there find a broken pipe.
  void CloseOutput() {
    close(out_fd_);
    out_fd_ = -1;
  }

  // Waits until `done` holds; false when it did not within kLimit.
  bool WaitFor(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      Pump(10);
    }
    return true;
  }

  // The exit code; 128 + the signal when a signal ended it; -1 when it did not end within kLimit
  // (it is killed then).
  int Wait() {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + kLimit;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ended_ = true;
        return -1;
      }
      Pump(10);
    }
    ended_ = true;
    Pump(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void Pump(int wait_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    poll(fds, 2, wait_ms);
    char buffer[4096];
    ssize_t n;
    while (out_fd_ >= 0 && (n = read(out_fd_, buffer, sizeof buffer)) > 0)
      out_.append(buffer, static_cast<size_t>(n));
    while ((n = read(err_fd_, buffer, sizeof buffer)) > 0)
      err_.append(buffer, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

class VeldraStartupTest : public ::testing::Test {
 protected:
  VeldraStartupTest() : host_(dir_.path()) {}

  // The host's files, byte for byte; the dealers' lock file left out.
  static std::map<std::string, std::vector<uint8_t>> SnapshotOf(const kav::HostDir& host) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(host.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "VELDRA.LCK") files[name] = host.ReadFile(name);
    }
    return files;
  }
  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(host_.path()))
      files[entry.path().filename().string()] = {};
    for (auto& [name, bytes] : files) bytes = host_.ReadFile(name);
    return files;
  }

  // A host with nodes 1 to 8 and a user on node 1.
  void HostWithAlice() {
    host_.Init(8);
    host_.LogOnUser(1, "Alice");
  }

  kav::TempDir dir_;
  kav::HostDir host_;
};

const char kUsage[] =
    "\n"
    "Usage: VELDRA <work path> [<node>]\n"
    "\n"
    "<work path>  Is the path to KAV's work directory.\n"
    "<node>       Is optional and if given will force VELDRA to use the node even\n"
    "             if it is already taken.\n"
    "\n"
    "Eg: veldra /srv/kav/work\n"
    "For further help refer to the manual page veldra(1): man veldra\n";

// Holds the lock of `node` in the work directory's lock file, as a running dealer on that node
// does, while it lives.
class ForeignDealerLock {
 public:
  ForeignDealerLock(const std::string& work_path, int node) {
    fd_ = open((work_path + "VELDRA.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = node;
    range.l_len = 1;
    locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  ~ForeignDealerLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Every way start-up can refuse to go on: the exit code, the text on standard error, nothing on
// standard output but the banner, and no host file touched. The lock file is the dealers' own
// and may be left behind, empty.
TEST_F(VeldraStartupTest, EveryStartUpFailureExitsNonzeroWithItsTextOnStandardError) {
  const std::string work = dir_.path() + "Chat/Work";  // mixed case: shown as typed
  const std::string missing_hint =
      "\nMake sure KAV uses the same work path and has been previously run or is\n"
      "currently running.\n";
  const std::string invalid = "Invalid forced node passed!\nNode must be from 1 to 255\n";
  struct Case {
    const char* name;
    std::function<void(kav::HostDir&)> prepare;
    std::vector<std::string> args;  // after the program's name
    int exit_code;
    std::string err;                 // the whole of standard error
    int held = 2;                    // the lock that another dealer holds meanwhile
    const char* settings = nullptr;  // written to veldra.toml beside the work directory
  };
  const auto init = [](kav::HostDir& h) { h.Init(3); };
  const std::vector<std::string> config = {"--config", "veldra.toml", work};
  const std::vector<Case> cases = {
      {"no argument",
       nullptr,
       {},
       64,
       "Command line parameter(s) missing!\n" + std::string(kUsage)},
      {"an unknown option",
       nullptr,
       {"-x", work},
       64,
       "Unknown option -x (a work path that begins with \"-\" goes after \"--\")!\n" +
           std::string(kUsage)},
      {"a negative node after the work path",
       [](kav::HostDir& h) { h.Init(3); },
       {work, "-3"},
       64,
       invalid},
      {"an option after the work path is a node",
       [](kav::HostDir& h) { h.Init(3); },
       {work, "--help"},
       64,
       invalid},
      {"no NODEIDX.TCH",
       nullptr,
       {work},
       1,
       "Error: The NODEIDX.TCH file was not found in the " + work + "/ directory!" + missing_hint},
      {"no NODEIDX2.TCH",
       [](kav::HostDir& h) {
         h.Init(3);
         std::filesystem::remove(h.PathOf("NODEIDX2.TCH"));
       },
       {work + "/"},
       1,
       "Error: The NODEIDX2.TCH file was not found in the " + work + "/ directory!" + missing_hint},
      {"node 0", [](kav::HostDir& h) { h.Init(3); }, {work, "0"}, 64, invalid},
      // The command line before any file: an empty work directory, a usage error all the same.
      {"node 0 in an empty directory", nullptr, {work, "0"}, 64, invalid},
      {"node 0 with a settings file that is not there",
       nullptr,
       {"--config", "none.toml", work, "0"},
       64,
       invalid},
      {"node 256", [](kav::HostDir& h) { h.Init(3); }, {work, "256"}, 64, invalid},
      {"node 12x", [](kav::HostDir& h) { h.Init(3); }, {work, "12x"}, 64, invalid},
      {"node -3 after --", [](kav::HostDir& h) { h.Init(3); }, {"--", work, "-3"}, 64, invalid},
      {"a node the host does not have",
       [](kav::HostDir& h) { h.Init(4); },
       {work, "7"},
       64,
       "Invalid forced node passed!\nNode 7 is behind the end of " + work +
           "/NODEIDX.TCH: the host has 4 nodes, 1 to 4.\n"},
      {"no free node",
       [](kav::HostDir& h) {
         h.Init(3);
         h.WriteFile("NODEIDX2.TCH", {1, 1, 1, 1});
       },
       {work},
       1,
       "Error: No free node was found in the " + work +
           "/NODEIDX2.TCH file!\n"
           "Free a node in KAV, or force one on the command line.\n"},
      {"the forced node is another dealer's",
       [](kav::HostDir& h) { h.Init(3); },
       {work, "2"},
       1,
       "Error: Node 2 is held by another VELDRA (its lock in " + work +
           "/VELDRA.LCK)!\n"
           "Stop that dealer first, or give another node.\n"},
      {"the only free node is another dealer's",
       [](kav::HostDir& h) {
         h.Init(2);
         h.SetInUse(1, 1);
       },
       {work},
       1,
       "Error: No free node was found in the " + work +
           "/NODEIDX2.TCH file!\n"
           "Free a node in KAV, or force one on the command line.\n"},
      // Another dealer that never finishes choosing its node: given up after ten seconds.
      {"the choosing lock held",
       [](kav::HostDir& h) { h.Init(3); },
       {work},
       1,
       "Error: Another program has held " + work +
           "/VELDRA.LCK for 10 seconds!\n"
           "Start VELDRA again once the other dealer is logged on.\n",
       256},
      // Bad settings: refused before anything else is looked at.
      {"no settings file",
       init,
       {"--config", "none.toml", work},
       64,
       "none.toml: cannot be read: file not found (DOS error 2)\n"},
      {"a folder for the settings file",
       init,
       {"--config", "Chat", work},
       64,
       "Chat: cannot be read: access denied (DOS error 5)\n"},
      {"settings that are not TOML", init, config, 64,
       "veldra.toml:2: not a TOML file: Error while parsing key-value pair: encountered "
       "end-of-file\n",
       2, "[table]\nminimum_bet"},
      {"an unknown setting", init, config, 64,
       "veldra.toml:2: table.minimum_bets: no such setting (the settings in [table] are "
       "starting_balance, default_bet, minimum_bet, maximum_bet)\n",
       2, "[table]\nminimum_bets = 5\n"},
      {"a setting of the wrong type", init, config, 64,
       "veldra.toml:1: host.settle_ms = '20': must be 1 to 1000 milliseconds\n", 2,
       "host.settle_ms = \"20\"\n"},
      {"a setting out of its range", init, config, 64,
       "veldra.toml:3: timing.new_game_delay = 65535: must be 0 to 65534 seconds\n", 2,
       "[timing]\n\nnew_game_delay = 65535\n"},
      {"a setting against another", init, config, 64,
       "veldra.toml:7: timing.turn_time_limit = 5: must be 3 to 65535 seconds, and above "
       "second_reminder (90)\n",
       2,
       "[table]\nstarting_balance = 1000\n\n[timing]\nnew_game_delay = 19\n\n"
       "turn_time_limit = 5\n"},
      // A fault is one line, whatever bytes the file holds.
      {"a setting named with control bytes", init, config, 64,
       "veldra.toml:2: table.\\u001B[31mred\\u000Asecond: no such setting (the settings in "
       "[table] are starting_balance, default_bet, minimum_bet, maximum_bet)\n",
       2, "[table]\n\"\\u001b[31mred\\nsecond\" = 5\n"},
      {"a text with a NUL", init, config, 64,
       "veldra.toml:2: bank.path = \"a\\u0000b\": must be a text in double quotes without a NUL "
       "(\\u0000)\n",
       2, "[bank]\npath = \"a\\u0000b\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    kav::HostDir host(work);
    if (c.prepare) c.prepare(host);
    // A dealer runs on node 2: it holds the node's lock (the host has nothing of it here).
    ForeignDealerLock other_dealer(host.path(), c.held);
    ASSERT_TRUE(other_dealer.locked());
    std::filesystem::remove(dir_.path() + "veldra.toml");
    if (c.settings != nullptr) std::ofstream(dir_.path() + "veldra.toml") << c.settings;
    auto before = SnapshotOf(host);

    Veldra veldra(c.args, dir_.path());
    EXPECT_EQ(veldra.Wait(), c.exit_code);
    EXPECT_EQ(veldra.err(), c.err);
    EXPECT_EQ(veldra.out().rfind("\nVELDRA v2.00\n", 0), 0u) << veldra.out();
    EXPECT_EQ(std::count(veldra.out().begin(), veldra.out().end(), '\n'), 5) << veldra.out();
    EXPECT_EQ(SnapshotOf(host), before);
  }
}

TEST_F(VeldraStartupTest, ALinkInPlaceOfItsOwnFlagFileEndsItBeforeAnythingIsWritten) {
  HostWithAlice();
  host_.Deliver(2, kav::Message{kav::kPrivate, 1, -1, "Alice", "ON", {}});  // left from before
  const std::string victim = dir_.path() + "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::remove(host_.PathOf(kav::FlagFile(2)));
  std::filesystem::create_symlink(victim, host_.PathOf(kav::FlagFile(2)));
  const auto before = SnapshotOf(host_);

  Veldra veldra({host_.path()});
  EXPECT_EQ(veldra.Wait(), 5);
  EXPECT_NE(
      veldra.err().find("Runtime error 5: create of " + host_.PathOf(kav::FlagFile(2)) + " failed"),
      std::string::npos)
      << veldra.err();
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
  EXPECT_EQ(SnapshotOf(host_), before) << "its message file is not emptied either";
}

TEST_F(VeldraStartupTest, HelpAndVersionGoToStandardOutputAndExitZero) {
  for (const char* help : {"-h", "--help"}) {
    Veldra veldra({help}, host_.path());
    EXPECT_EQ(veldra.Wait(), 0);
    EXPECT_TRUE(veldra.err().empty()) << veldra.err();
    EXPECT_EQ(veldra.out().rfind("Usage: VELDRA <work path> [<node>]\n", 0), 0u) << veldra.out();
    for (const char* part : {"SIGTERM", "veldra(1)", "--version"})
      EXPECT_NE(veldra.out().find(part), std::string::npos) << part;
  }
  Veldra version({"--version"}, host_.path());
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_TRUE(std::regex_match(version.out(), std::regex("veldra [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out();
  EXPECT_TRUE(version.err().empty());
  EXPECT_TRUE(Snapshot().empty()) << "no file created";
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What --print-config writes, --config reads back unchanged; the file that the package installs
// is that of the defaults, with the bank's line at the package's place for a bank, commented out;
// and the manual page lists every key under its section with its default.
TEST_F(VeldraStartupTest, PrintedSettingsReadBackUnchangedAndThePackageAndTheManualFollowThem) {
  Veldra defaults({"--print-config"});
  ASSERT_EQ(defaults.Wait(), 0) << defaults.err();
  EXPECT_TRUE(defaults.err().empty()) << defaults.err();
  const std::string printed = defaults.out();
  const std::string no_bank = "\npath = \"\"\n";
  const std::string packaged_bank =
      "\n# The package's place for a bank, which the service and the user kav may write:\n"
      "# path = \"/var/lib/veldra/bank.db\"\n";
  ASSERT_TRUE(printed.ends_with(no_bank)) << printed;
  EXPECT_EQ(FileText(VELDRA_SOURCE_DIR "/packaging/veldra.toml"),
            printed.substr(0, printed.size() - no_bank.size()) + packaged_bank)
      << "packaging/veldra.toml is not what veldra --print-config writes, with the bank's line "
         "commented out at /var/lib/veldra/bank.db";

  const kav::TempDir elsewhere;  // the work directory stays empty
  const std::string changed = elsewhere.path() + "changed.toml";
  std::ofstream(changed) << "[timing]\nnew_game_delay = 1\n[table]\nstarting_balance = 250\n";
  Veldra first({"--config", changed, "--print-config"});
  ASSERT_EQ(first.Wait(), 0) << first.err();
  EXPECT_NE(first.out().find("\nnew_game_delay = 1\n"), std::string::npos) << first.out();
  EXPECT_NE(first.out().find("\nstarting_balance = 250\n"), std::string::npos) << first.out();
  const std::string again = elsewhere.path() + "again.toml";
  std::ofstream(again) << first.out();
  Veldra second({"--config", again, "--print-config"});
  ASSERT_EQ(second.Wait(), 0) << second.err();
  EXPECT_EQ(second.out(), first.out());
  EXPECT_TRUE(Snapshot().empty()) << "no host file made";

  // Every "key = default" of the printed defaults, in the manual under "## [section]" as
  // "*key* = _default_".
  const std::string manual = FileText(VELDRA_SOURCE_DIR "/docs/man/veldra.1.scd");
  const std::regex section_line("^\\[([a-z_]+)\\]$"), key_line("^([a-z_]+) = (.*)$");
  std::string section;
  int keys = 0;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, section_line)) section = m[1];
    if (!std::regex_match(line, m, key_line)) continue;
    ++keys;
    SCOPED_TRACE(section + "." + m[1].str());
    const size_t heading = manual.find("\n## [" + section + "]\n");
    ASSERT_NE(heading, std::string::npos);
    const size_t entry = manual.find("\n*" + m[1].str() + "* = _" + m[2].str() + "_\n", heading);
    EXPECT_NE(entry, std::string::npos);
    EXPECT_LT(entry, manual.find("\n#", heading + 1)) << "under its own section";
  }
  EXPECT_GE(keys, 9) << printed;
}

TEST_F(VeldraStartupTest, AWorkPathThatBeginsWithADashFollowsTheEndOfOptions) {
  kav::HostDir host(dir_.path() + "-dir");
  std::filesystem::create_directory(host.path());
  host.Init(3);
  Veldra veldra({"--", "-dir"}, dir_.path());
  ASSERT_TRUE(veldra.WaitFor([&] {
    return veldra.out().find(
               "Settings: none (every value at its default)\n"
               "Logging onto KAV as node 1\n") != std::string::npos &&
           host.FindDealer() == 1;
  })) << veldra.out()
      << veldra.err();
  veldra.Signal(SIGTERM);
  EXPECT_EQ(veldra.Wait(), 0) << veldra.err();
  EXPECT_EQ(host.InUse(1), 0);
}

TEST_F(VeldraStartupTest, TheNodeIsSearchedOrForcedAndFreedAgainOnAStop) {
  struct Case {
    std::vector<uint8_t> node_bytes;  // NODEIDX2.TCH, nodes 0 to 8
    const char* forced;               // nullptr: no second argument
    int node;
  };
  const Case cases[] = {
      {{1, 1, 0, 0, 0, 0, 0, 0, 0}, nullptr, 2},
      {{0, 1, 0, 0, 0, 0, 0, 1, 0}, "007", 7},  // forced, although the host has it in use
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    HostWithAlice();
    host_.WriteFile("NODEIDX2.TCH", c.node_bytes);
    // A host that counts node 0 as in use keeps its message files too: announcements go there.
    host_.WriteFile(kav::FlagFile(0), {});
    host_.WriteFile(kav::MessageFile(0), {});
    std::vector<std::string> args{host_.path()};
    if (c.forced != nullptr) args.push_back(c.forced);

    Veldra veldra(args);
    ASSERT_TRUE(veldra.WaitFor([&] {
      return veldra.out().find("Logging onto KAV as node " + std::to_string(c.node) + "\n") !=
                 std::string::npos &&
             host_.FindDealer() == c.node;
    })) << veldra.out();
    EXPECT_EQ(host_.InUse(c.node), 1);
    veldra.Signal(SIGTERM);
    EXPECT_EQ(veldra.Wait(), 0) << veldra.err();
    EXPECT_EQ(host_.InUse(c.node), 0);
  }
}

TEST_F(VeldraStartupTest, AStopSignalLogsOffInOrder) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    HostWithAlice();
    host_.LogOnUser(3, "Bob");
    Veldra veldra({host_.path()});
    // Logged on (node 2, the first free one) and announced at both users' nodes.
    ASSERT_TRUE(veldra.WaitFor([&] {
      return host_.Pending(1).size() >= 3 && host_.Pending(3).size() >= 3;
    })) << veldra.out()
        << veldra.err();
    EXPECT_EQ(host_.InUse(2), 1);
    std::vector<kav::Message> arrival = host_.Drain(1);
    ASSERT_EQ(arrival.size(), 3u);
    EXPECT_EQ(arrival[0].type, kav::kLogOn);
    EXPECT_EQ(arrival[0].sender, "BJ\blackjack Dealer");
    EXPECT_EQ(arrival[1].text, "^I^i*** Blackjack v2.00 Game Module Active ***");
    host_.Drain(3);
    // Inside its main loop: the status screen's first line is written just before it starts.
    ASSERT_TRUE(veldra.WaitFor([&] {
      return veldra.out().find("Waiting for people to join blackjack.") != std::string::npos;
    })) << veldra.out();

    veldra.Signal(signal_number);
    EXPECT_EQ(veldra.Wait(), 0) << veldra.err();
    EXPECT_EQ(host_.InUse(2), 0) << "the node is free again";
    EXPECT_EQ(host_.FindDealer(), std::nullopt);
    EXPECT_EQ(host_.Handle(2), "BJ\blackjack Dealer") << "the record stays behind";
    for (int node : {1, 3}) {
      std::vector<kav::Message> departure = host_.Drain(node);
      ASSERT_EQ(departure.size(), 2u) << "node " << node;
      EXPECT_EQ(departure[0].type, kav::kLogOff);
      EXPECT_EQ(departure[0].sender, "^A^mThe ^A^pBlackjack Dealer");
      EXPECT_EQ(departure[0].from_node, 2);
      EXPECT_EQ(departure[1].type, kav::kSystemText);
      EXPECT_EQ(departure[1].text, "^I^i*** Blackjack v2.00 Game Module Deactivated ***");
    }
    EXPECT_TRUE(veldra.err().empty()) << veldra.err();
  }
}

TEST_F(VeldraStartupTest, AnOutputThatNobodyReadsAnyMoreNeitherEndsItNorKeepsTheNode) {
  HostWithAlice();
  Veldra veldra({host_.path()});
  ASSERT_TRUE(veldra.WaitFor([&] {
    return veldra.out().find("Waiting for people to join blackjack.\n") != std::string::npos;
  })) << veldra.out();
  veldra.CloseOutput();
  host_.Drain(1);
  // Alice joins the table: the dealer writes its console line into the broken pipe.
  host_.Deliver(2, kav::Message{kav::kPrivate, 1, -1, "Alice", "ON", {}});
  ASSERT_TRUE(veldra.WaitFor([&] { return !host_.Pending(1).empty(); }));

  veldra.Signal(SIGTERM);
  EXPECT_EQ(veldra.Wait(), 0) << veldra.err();
  EXPECT_EQ(host_.InUse(2), 0) << "logged off in order";
}

TEST_F(VeldraStartupTest, AFatalFileErrorEndsItWithTheDosErrorAndItsReport) {
  host_.Init(3);
  std::filesystem::remove(host_.PathOf("CHGIDX.TCH"));  // the first pass cannot read its flag
  Veldra veldra({host_.path()});
  EXPECT_EQ(veldra.Wait(), 2);
  EXPECT_NE(veldra.err().find("Runtime error 2: open of " + host_.path() + "CHGIDX.TCH"),
            std::string::npos)
      << veldra.err();
  EXPECT_EQ(host_.InUse(1), 0) << "a fatal end frees the node it claimed";
}

}  // namespace
