#include "lifecycle/start_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host_files.h"
#include "hostlink/text.h"
#include "lifecycle/node_choice.h"
#include "lifecycle/node_lock.h"
#include "platform/dos_error.h"
#include "platform/lock_file.h"
#include "support/platform_fakes.h"

namespace lifecycle {
namespace {

using platform::RecordingConsole;
using platform::ThrowFatal;

const std::vector<std::string> kUsage = {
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

std::vector<std::string> Lines(std::string first, const std::vector<std::string>& rest) {
  std::vector<std::string> lines{std::move(first)};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

const std::vector<std::string> kInvalidNode = {"Invalid forced node passed!",
                                               "Node must be from 1 to 255"};

std::vector<std::string> MissingLines(const std::string& file, const std::string& path) {
  return {"Error: The " + file + " file was not found in the " + path + " directory!",
          "Make sure KAV uses the same work path and has been previously run or is",
          "currently running."};
}

// A fake clock whose sleeps can let something happen meanwhile (another dealer at work).
class SleepHookClock final : public platform::Clock {
 public:
  int Seconds() override { return fake.Seconds(); }
  std::chrono::nanoseconds UntilNextSecond() override { return fake.UntilNextSecond(); }
  void Sleep(std::chrono::nanoseconds duration) override {
    fake.Sleep(duration);
    if (on_sleep) on_sleep();
  }
  std::chrono::nanoseconds Steady() override { return fake.Steady(); }

  platform::FakeClock fake;
  std::function<void()> on_sleep;
};

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest()
      : files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal, {}, clock_) {
    std::filesystem::create_directories(work_dir());
    EXPECT_EQ(platform::LockFile::Open(work_dir() + "/" + kNodeLockFile, &locks_), 0);
    EXPECT_EQ(platform::LockFile::Open(work_dir() + "/" + kNodeLockFile, &other_dealer_), 0);
  }

  // A work directory whose name has lower-case letters, without its trailing separator.
  std::string work_dir() const { return dir_.path() + "Chat/work"; }
  kav::HostDir host() const { return kav::HostDir(work_dir()); }

  // The lines printed after the five banner lines.
  std::vector<std::string> LinesAfterBanner() const {
    EXPECT_GE(out_.lines.size(), 5u);
    if (out_.lines.size() < 5) return {};
    return {out_.lines.begin() + 5, out_.lines.end()};
  }

  // Start-up with the work directory and `forced` as the operands, then the choice of the node
  // when start-up proceeds; the banner is left out of out_.
  Step<uint8_t> Choose(std::optional<std::string> forced) {
    Arguments args{"--", work_dir()};
    if (forced) args.push_back(*forced);
    err_.lines.clear();
    out_.lines.clear();
    const Step<Started> start = StartUp(args, files_, out_, err_, print_);
    out_.lines.clear();
    if (!start) return Ended{start.exit_code()};
    return ChooseNode(start->forced_node, start->work_path, files_, *locks_, out_, err_);
  }

  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir()))
      files[entry.path().filename().string()] = host().ReadFile(entry.path().filename().string());
    return files;
  }

  kav::TempDir dir_;
  SleepHookClock clock_;
  platform::Files files_;
  RecordingConsole out_;
  RecordingConsole err_;
  std::unique_ptr<platform::LockFile> locks_;
  std::unique_ptr<platform::LockFile> other_dealer_;  // another dealer's view of the lock file
  std::string printed_;                               // what --print-config wrote
  PrintFile print_ = [this](std::string_view text) {
    printed_ += text;
    return true;
  };
};

TEST(CommandLineTest, OptionsOperandsAndTheEndOfOptions) {
  using Request = CommandLine::Request;
  struct Case {
    Arguments args;
    Request request;
    std::vector<std::string> operands;
    std::string unknown;
    std::string settings_file;
  };
  const Case cases[] = {
      {{}, Request::kRun, {}, "", ""},
      {{"--config", "a.toml", "/w"}, Request::kRun, {"/w"}, "", "a.toml"},
      {{"--config=a.toml", "--config", "b.toml", "/w"}, Request::kRun, {"/w"}, "", "b.toml"},
      {{"--config", "--print-config"}, Request::kRun, {}, "", "--print-config"},  // a file name
      {{"--print-config", "--config", "a.toml"}, Request::kPrintConfig, {}, "", "a.toml"},
      {{"/w", "--config", "a.toml"}, Request::kRun, {"/w", "--config", "a.toml"}, "", ""},
      {{"--config"}, Request::kNoSettingsFile, {}, "", ""},
      {{"--config="}, Request::kNoSettingsFile, {}, "", ""},
      {{"/w", "7", "x"}, Request::kRun, {"/w", "7", "x"}, "", ""},
      {{"-h"}, Request::kHelp, {}, "", ""},
      {{"/w", "--help"}, Request::kRun, {"/w", "--help"}, "", ""},  // after an operand: operands
      {{"--version", "/w"}, Request::kVersion, {"/w"}, "", ""},
      {{"--help", "--bogus"}, Request::kHelp, {}, "", ""},  // the first request counts
      {{"-dir"}, Request::kUnknownOption, {}, "-dir", ""},
      {{"/w", "-3"}, Request::kRun, {"/w", "-3"}, "", ""},
      {{"/w", "-3", "-x"}, Request::kRun, {"/w", "-3", "-x"}, "", ""},
      {{"-x", "/w", "-3"}, Request::kUnknownOption, {"/w", "-3"}, "-x", ""},
      {{"--", "-dir"}, Request::kRun, {"-dir"}, "", ""},
      {{"--", "--help", "--"}, Request::kRun, {"--help", "--"}, "", ""},
      {{"/w", "--", "-3"}, Request::kRun, {"/w", "--", "-3"}, "", ""},
      {{"-"}, Request::kRun, {"-"}, "", ""},  // a lone dash is no option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine line = ReadCommandLine(c.args);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.operands, c.operands);
    EXPECT_EQ(line.unknown_option, c.unknown);
    EXPECT_EQ(line.settings_file, c.settings_file);
  }
}

TEST_F(StartUpTest, BannerComesFirstThenUsageOnTheErrorStream) {
  struct Case {
    Arguments args;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {{}, Lines("Command line parameter(s) missing!", kUsage)},
      {{"-x", work_dir()},
       Lines("Unknown option -x (a work path that begins with \"-\" goes after \"--\")!", kUsage)},
      {{"--config"}, Lines("The option --config needs the name of the settings file!", kUsage)},
      {{"--config=", work_dir()},
       Lines("The option --config needs the name of the settings file!", kUsage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    out_.lines.clear();
    err_.lines.clear();
    Step<Started> result = StartUp(c.args, files_, out_, err_, print_);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.exit_code(), kExitUsage);
    EXPECT_EQ(result.exit_code(), 64);
    ASSERT_EQ(out_.lines.size(), 5u);
    EXPECT_EQ(out_.lines[0], "");
    EXPECT_EQ(out_.lines[1], "VELDRA v2.00");
    EXPECT_FALSE(out_.lines[2].empty());
    EXPECT_FALSE(out_.lines[3].empty());
    EXPECT_EQ(out_.lines[4], "");
    EXPECT_EQ(err_.lines, c.err);
  }
}

TEST_F(StartUpTest, HelpAndVersionGoToStandardOutputAndEndInOrder) {
  Step<Started> help = StartUp({"--help"}, files_, out_, err_, print_);
  EXPECT_FALSE(help);
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_TRUE(err_.lines.empty());
  ASSERT_FALSE(out_.lines.empty());
  EXPECT_EQ(out_.lines[0], "Usage: VELDRA <work path> [<node>]");
  std::string text;
  for (const std::string& line : out_.lines) text += line + "\n";
  for (const char* part : {"<work path>", "<node>", "SIGTERM", "SIGINT", "SIGHUP", "--version",
                           "veldra /srv/kav/work", "veldra(1)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

  out_.lines.clear();
  Step<Started> version = StartUp({"--version", "/w"}, files_, out_, err_, print_);
  EXPECT_FALSE(version);
  EXPECT_EQ(version.exit_code(), 0);
  ASSERT_EQ(out_.lines.size(), 1u);
  // std::regex, not MatchesRegex: GoogleTest's own regular expressions on Windows know no [0-9].
  EXPECT_TRUE(std::regex_match(out_.lines[0], std::regex("veldra [0-9]+\\.[0-9]+\\.[0-9]+")))
      << out_.lines[0];
  EXPECT_TRUE(err_.lines.empty());
}

// A settings file is read after the usage is checked and before the work directory is looked
// at; its faults go to the error stream, and --print-config writes nothing else but the file.
TEST_F(StartUpTest, TheSettingsFileIsReadBeforeTheWorkDirectoryAndPrintedOnRequest) {
  const std::string good = dir_.path() + "good.toml";
  const std::string bad = dir_.path() + "bad.toml";
  std::ofstream(good) << "[table]\nminimum_bet = 5\n";
  std::ofstream(bad) << "[table]\nminimum_bet = 0\n";
  const std::vector<std::string> bad_lines = {
      bad +
      ":2: table.minimum_bet = 0: must be 1 to 255 Cyberdollars, and at most maximum_bet "
      "(100), and at most default_bet (10)"};

  Step<Started> refused = StartUp({"--config", bad, work_dir()}, files_, out_, err_, print_);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.exit_code(), kExitUsage);
  EXPECT_EQ(refused.exit_code(), 64);
  EXPECT_TRUE(LinesAfterBanner().empty());
  EXPECT_EQ(err_.lines, bad_lines) << "no word of the missing NODEIDX.TCH";

  host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
  host().WriteFile("NODEIDX2.TCH", {0, 0});
  err_.lines.clear();
  const Step<Started> started =
      StartUp({"--config=" + good, work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(started);
  EXPECT_TRUE(err_.lines.empty());
  EXPECT_EQ(started->settings_file, good);
  EXPECT_EQ(started->settings.table.minimum_bet, 5);
  EXPECT_EQ(started->settings.table.maximum_bet, table::kMaximumBet);
  EXPECT_EQ(SettingsLine(started->settings_file), "Settings: " + good);
  const Step<Started> plain = StartUp({work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(plain->settings_file.empty());
  EXPECT_EQ(plain->settings.table, table::TableSettings{});
  EXPECT_EQ(SettingsLine(plain->settings_file), "Settings: none (every value at its default)");

  for (const std::string& file : {std::string(), good}) {
    SCOPED_TRACE(file);
    out_.lines.clear();
    Arguments args{"--print-config"};
    if (!file.empty()) args.insert(args.end(), {"--config", file});
    printed_.clear();
    const Step<Started> printed = StartUp(args, files_, out_, err_, print_);
    EXPECT_FALSE(printed);
    EXPECT_EQ(printed.exit_code(), 0);
    Settings expected;
    if (!file.empty()) expected.table.minimum_bet = 5;
    EXPECT_EQ(printed_, PrintSettings(expected));
    EXPECT_TRUE(out_.lines.empty());
    EXPECT_TRUE(err_.lines.empty());
  }
  out_.lines.clear();
  printed_.clear();
  const Step<Started> not_printed =
      StartUp({"--print-config", "--config", bad}, files_, out_, err_, print_);
  EXPECT_EQ(not_printed.exit_code(), 64);
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(out_.lines.empty());
  EXPECT_EQ(err_.lines, bad_lines);

  // An output that does not take the whole file is a fault of its own.
  err_.lines.clear();
  print_ = [](std::string_view) { return false; };
  const Step<Started> unwritten = StartUp({"--print-config"}, files_, out_, err_, print_);
  EXPECT_EQ(unwritten.exit_code(), 64);
  EXPECT_EQ(err_.lines, std::vector<std::string>{
                            "Error: The settings could not be written to standard output!"});
}

TEST_F(StartUpTest, MissingIndexFilesAreNamedWithThePathAsTyped) {
  struct Case {
    const char* name;
    bool make_index;
    bool make_activity;
    const char* missing;  // nullptr: start-up goes on
  };
  const Case cases[] = {
      {"both missing", false, false, "NODEIDX.TCH"},
      {"NODEIDX.TCH missing", false, true, "NODEIDX.TCH"},
      {"NODEIDX2.TCH missing", true, false, "NODEIDX2.TCH"},
      {"both there", true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work_dir() + "/NODEIDX.TCH");
    std::filesystem::remove(work_dir() + "/NODEIDX2.TCH");
    if (c.make_index) host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(124, 0));
    if (c.make_activity) host().WriteFile("NODEIDX2.TCH", {0, 0});
    out_.lines.clear();
    err_.lines.clear();

    Step<Started> result = StartUp({work_dir()}, files_, out_, err_, print_);
    EXPECT_TRUE(LinesAfterBanner().empty());
    if (c.missing == nullptr) {
      EXPECT_TRUE(result);
      EXPECT_EQ(result.exit_code(), 0);
      EXPECT_EQ(result->work_path, work_dir() + "/");
      EXPECT_TRUE(err_.lines.empty());
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(result.exit_code(), kExitNoNode);
      EXPECT_EQ(result.exit_code(), 1);
      EXPECT_EQ(err_.lines, MissingLines(c.missing, work_dir() + "/"));
    }
  }
}

TEST_F(StartUpTest, AnInvalidNodeIsReportedBeforeMissingIndexFiles) {
  // An empty directory: both index files missing.
  const Step<Started> result = StartUp({work_dir(), "0"}, files_, out_, err_, print_);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.exit_code(), kExitUsage);
  EXPECT_EQ(err_.lines, kInvalidNode);
}

TEST_F(StartUpTest, StartUpLooksAtNoOtherFileAndIgnoresFurtherArguments) {
  host().WriteFile("NODEIDX.TCH", std::vector<uint8_t>(8 * 124, 0));
  host().WriteFile("NODEIDX2.TCH", std::vector<uint8_t>(8, 0));
  Step<Started> result = StartUp({work_dir() + "/", "7", "extra"}, files_, out_, err_, print_);
  EXPECT_TRUE(result);
  EXPECT_EQ(result->work_path, work_dir() + "/");  // already ends in the separator: unchanged
  EXPECT_EQ(result->forced_node, 7);
  result = StartUp({"--", work_dir()}, files_, out_, err_, print_);
  EXPECT_TRUE(result);
  EXPECT_EQ(result->forced_node, std::nullopt);
}

TEST(WorkPathTest, SeparatorIsAppendedOnceAndCaseKept) {
  EXPECT_EQ(WorkPathOf("/srv/Chat/work"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("/srv/Chat/work/"), "/srv/Chat/work/");
  EXPECT_EQ(WorkPathOf("work"), "work/");
  EXPECT_EQ(WorkPathOf("/"), "/");
}

TEST_F(StartUpTest, ForcedAndSearchedNodes) {
  struct Case {
    std::optional<std::string> forced;
    std::vector<uint8_t> node_bytes;  // NODEIDX2.TCH, nodes 0 on
    bool proceed;
    int exit_code;
    int node;
    std::vector<std::string> err;
  };
  const std::vector<uint8_t> all_free(256, 0);
  const std::vector<Case> cases = {
      {"0", all_free, false, 64, 0, kInvalidNode},
      {"256", all_free, false, 64, 0, kInvalidNode},
      {"-3", all_free, false, 64, 0, kInvalidNode},
      {"12x", all_free, false, 64, 0, kInvalidNode},
      {"abc", all_free, false, 64, 0, kInvalidNode},
      {"", all_free, false, 64, 0, kInvalidNode},
      {"1", all_free, true, 0, 1, {}},
      {"255", all_free, true, 0, 255, {}},
      {"007", all_free, true, 0, 7, {}},
      {"$FF", all_free, true, 0, 255, {}},
      {"+9", all_free, true, 0, 9, {}},
      // The search starts at node 1, never node 0.
      {std::nullopt, {0, 0, 0}, true, 0, 1, {}},
      {std::nullopt, {1, 1, 0, 0}, true, 0, 2, {}},
      {std::nullopt, {0, 1, 1, 1, 2, 0}, true, 0, 5, {}},  // in use is exactly 1; 2 is not free
  };
  host().Init(255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced.value_or("(none)") + " " + testing::PrintToString(c.node_bytes));
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);

    Step<uint8_t> choice = Choose(c.forced);
    EXPECT_EQ(static_cast<bool>(choice), c.proceed);
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    if (c.proceed) {
      EXPECT_EQ(*choice, c.node);
      EXPECT_TRUE(other_dealer_->HeldByOther(*choice)) << "the node's lock is held";
      locks_->Unlock(*choice);
    }
    EXPECT_TRUE(out_.lines.empty());
    EXPECT_EQ(err_.lines, c.err);
    EXPECT_EQ(host().ReadFile("NODEIDX2.TCH"), c.node_bytes);
  }
}

// A forced node behind the end of either index file is one the host does not have: refused as a
// usage error that names the node and the host's nodes, before anything is touched.
TEST_F(StartUpTest, AForcedNodeTheHostLacksIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* forced;
    int index_records;     // NODEIDX.TCH
    int activity_records;  // NODEIDX2.TCH
    const char* line;      // nullptr: taken
  };
  const Case cases[] = {
      {"4", 5, 5, nullptr},
      {"7", 5, 5, "Node 7 is behind the end of {}NODEIDX.TCH: the host has 4 nodes, 1 to 4."},
      {"5", 5, 5, "Node 5 is behind the end of {}NODEIDX.TCH: the host has 4 nodes, 1 to 4."},
      {"3", 9, 3, "Node 3 is behind the end of {}NODEIDX2.TCH: the host has 2 nodes, 1 to 2."},
      {"2", 2, 9, "Node 2 is behind the end of {}NODEIDX.TCH: the host has 1 node, node 1."},
      {"1", 0, 9, "Node 1 is behind the end of {}NODEIDX.TCH: the host has no node."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced);
    host().WriteFile("NODEIDX.TCH",
                     std::vector<uint8_t>(static_cast<size_t>(c.index_records) * 124, 0));
    host().WriteFile("NODEIDX2.TCH",
                     std::vector<uint8_t>(static_cast<size_t>(c.activity_records), 0));
    const auto before = Snapshot();
    err_.lines.clear();
    const Step<Started> result = StartUp({work_dir(), c.forced}, files_, out_, err_, print_);
    if (c.line == nullptr) {
      EXPECT_TRUE(result);
      EXPECT_TRUE(err_.lines.empty());
      continue;
    }
    std::string line = c.line;
    line.replace(line.find("{}"), 2, work_dir() + "/");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.exit_code(), kExitUsage);
    EXPECT_EQ(err_.lines, (std::vector<std::string>{"Invalid forced node passed!", line}));
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartUpTest, GhostsAreTakenBackAndHeldNodesNeverTaken) {
  struct Case {
    const char* name;
    std::optional<std::string> forced;
    std::vector<int> ghosts;  // in use with the dealer's record, nobody holding its lock
    std::vector<int> users;   // in use by a user named "User<n>"
    std::vector<int> held;    // locked by another running dealer
    int exit_code;
    int node;  // 0: none taken
    std::vector<std::string> out;
    std::vector<std::string> err;
  };
  auto ghost_lines = [](int node) -> std::vector<std::string> {
    return {"Node " + std::to_string(node) +
                " is in use by a dealer whose lock nobody holds; looking again in a moment.",
            "Node " + std::to_string(node) +
                " was left in use by a dealer that no longer runs; taking it back."};
  };
  const std::vector<std::string> held_2 = {
      "Error: Node 2 is held by another VELDRA (its lock in " + work_dir() + "/VELDRA.LCK)!",
      "Stop that dealer first, or give another node."};
  const std::vector<Case> cases = {
      {"a ghost before a free node", std::nullopt, {3}, {1}, {}, 0, 3, ghost_lines(3), {}},
      {"a running dealer is no ghost", std::nullopt, {2}, {1}, {2}, 0, 3, {}, {}},
      {"a free node that a dealer holds", std::nullopt, {}, {1}, {2}, 0, 3, {}, {}},
      {"every node held or in use",
       std::nullopt,
       {},
       {1, 3, 4},
       {2},
       1,
       0,
       {},
       {"Error: No free node was found in the " + work_dir() + "/NODEIDX2.TCH file!",
        "Free a node in KAV, or force one on the command line."}},
      {"forced onto a ghost", "2", {2}, {}, {}, 0, 2, ghost_lines(2), {}},
      {"forced onto a user",
       "1",
       {},
       {1},
       {},
       0,
       1,
       {},
       {"Warning: Node 1 is in use by User1; VELDRA takes it all the same, and messages "
        "waiting there are lost."}},
      {"forced onto a user whose name holds a line end",
       "4",
       {},
       {4},
       {},
       0,
       4,
       {},
       {"Warning: Node 4 is in use by User4\\x0d\\x0a\\x1b[2J; VELDRA takes it all the same, and "
        "messages waiting there are lost."}},
      {"forced onto a running dealer", "2", {2}, {}, {2}, 1, 0, {}, held_2},
      {"forced onto a free node a dealer holds", "2", {}, {}, {2}, 1, 0, {}, held_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().Init(4);
    for (int node : c.users)
      host().LogOnUser(node, "User" + std::to_string(node) + (node == 4 ? "\r\n\x1b[2J" : ""));
    for (int node : c.ghosts) {
      host().LogOnUser(node, "BJ\blackjack Dealer");
    }
    for (int node : c.held) ASSERT_TRUE(other_dealer_->TryLock(static_cast<uint32_t>(node)));
    const auto before = Snapshot();

    Step<uint8_t> choice = Choose(c.forced);
    EXPECT_EQ(static_cast<bool>(choice), c.node != 0);
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    if (c.node != 0) {
      EXPECT_EQ(*choice, c.node);
      EXPECT_TRUE(other_dealer_->HeldByOther(*choice));
      locks_->Unlock(*choice);
    }
    EXPECT_EQ(out_.lines, c.out);
    EXPECT_EQ(err_.lines, c.err);
    EXPECT_EQ(Snapshot(), before) << "choosing writes nothing";
    for (int node : c.held) other_dealer_->Unlock(static_cast<uint32_t>(node));
  }
}

// A dealer whose lock file was removed takes its lock again within a second: a start that saw
// its node as a ghost must see it again before it takes the node.
TEST_F(StartUpTest, AGhostWhoseDealerTakesItsLockAgainMeanwhileIsNoGhost) {
  struct Case {
    const char* name;
    std::optional<std::string> forced;
    int exit_code;
    int node;  // 0: none taken
  };
  const Case cases[] = {
      {"searched: the next free node", std::nullopt, 0, 3},
      {"forced: refused", "2", kExitNoNode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().Init(4);
    host().LogOnUser(1, "User1");
    host().LogOnUser(2, "BJ\blackjack Dealer");
    const int64_t before_ms = clock_.fake.now_ms();
    clock_.on_sleep = [&] { EXPECT_TRUE(other_dealer_->TryLock(2)); };
    const Step<uint8_t> choice = Choose(c.forced);
    clock_.on_sleep = nullptr;
    EXPECT_GE(clock_.fake.now_ms() - before_ms, kGhostSecondLook.count());
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    EXPECT_EQ(choice ? *choice : 0, c.node);
    EXPECT_TRUE(locks_->HeldByOther(2)) << "the running dealer keeps its node";
    ASSERT_FALSE(out_.lines.empty());
    EXPECT_EQ(out_.lines[0],
              "Node 2 is in use by a dealer whose lock nobody holds; looking again in a moment.");
    if (c.node != 0) locks_->Unlock(static_cast<uint32_t>(c.node));
    other_dealer_->Unlock(2);
  }
}

TEST_F(StartUpTest, ARunningDealerTakesItsNodeLockAgainWhenItsFileGoes) {
  const std::string path = work_dir() + "/" + kNodeLockFile;
  ASSERT_TRUE(locks_->TryLock(4));
  platform::LockFile* const first = locks_.get();
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kKept);
  EXPECT_EQ(locks_.get(), first);

  std::error_code removed;
  if (!std::filesystem::remove(path, removed) || removed)
    GTEST_SKIP() << "this system keeps an open lock file from being removed";
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kTakenAgain);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::unique_ptr<platform::LockFile> starter;
  ASSERT_EQ(platform::LockFile::Open(path, &starter), 0);
  EXPECT_TRUE(starter->HeldByOther(4)) << "a start sees the lock in the file under the name";
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kKept);

  // Replaced, and another dealer took the node in the new file first: lost, and said so.
  std::filesystem::remove(path);
  ASSERT_EQ(platform::LockFile::Open(path, &starter), 0);
  ASSERT_TRUE(starter->TryLock(4));
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kLost);
  EXPECT_TRUE(starter->TryLock(4)) << "still the other's";
}

// Something under the name that the dealer cannot open as its lock file (another user's file,
// here a folder): a start would not see the lock, so the lock counts as gone, with the error.
TEST_F(StartUpTest, ALockFileReplacedByOneThatCannotBeOpenedIsNoLongerKept) {
  const std::string path = work_dir() + "/" + kNodeLockFile;
  ASSERT_TRUE(locks_->TryLock(4));
  std::error_code removed;
  if (!std::filesystem::remove(path, removed) || removed)
    GTEST_SKIP() << "this system keeps an open lock file from being removed";
  std::filesystem::create_directory(path);
  platform::LockFile* const held = locks_.get();
  int error = 0;
  EXPECT_EQ(KeepNodeLock(&locks_, 4, &error), NodeLockState::kUnopenable);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(locks_.get(), held) << "the old file stays; nothing is taken";
}

TEST_F(StartUpTest, TheChoosingLockIsWaitedForBrieflyAndAStopEndsTheWait) {
  const std::string work_path = work_dir() + "/";
  Step<std::unique_ptr<platform::LockFile>> locks =
      TakeChoosingLock(work_path, files_, nullptr, err_);
  ASSERT_TRUE(locks);
  ASSERT_NE(*locks, nullptr);
  EXPECT_TRUE(other_dealer_->HeldByOther(kChoosingLock));

  // Another dealer is choosing: a second one waits, and gives up after its bound...
  Step<std::unique_ptr<platform::LockFile>> second =
      TakeChoosingLock(work_path, files_, nullptr, err_, std::chrono::milliseconds(1000));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.exit_code(), kExitNoNode);
  EXPECT_EQ(err_.lines,
            (std::vector<std::string>{"Error: Another program has held " + work_path +
                                          "VELDRA.LCK for 1 "
                                          "seconds!",
                                      "Start VELDRA again once the other dealer is logged on."}));
  // ...or ends at a stop, in order and without a word.
  err_.lines.clear();
  second = TakeChoosingLock(
      work_path, files_, [] { return true; }, err_, std::chrono::hours(1));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.exit_code(), 0);
  EXPECT_TRUE(err_.lines.empty());
  // Once the first has claimed its node, the next one takes the lock.
  (*locks)->Unlock(kChoosingLock);
  second = TakeChoosingLock(work_path, files_, nullptr, err_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, nullptr);
}

TEST_F(StartUpTest, NoFreeNodeEndsWithItsOwnExitCodeAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> node_bytes;
  };
  std::vector<uint8_t> past_255(300, 1);
  past_255[256] = 0;  // node 256 is no node of ours
  const Case cases[] = {
      {"every node in use", {0, 1, 1, 1}},
      {"only node 0", {0}},
      {"empty file", {}},
      {"free only behind node 255", past_255},
  };
  host().Init(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);
    auto before = Snapshot();

    Step<uint8_t> choice = Choose(std::nullopt);
    EXPECT_FALSE(choice);
    EXPECT_EQ(choice.exit_code(), kExitNoNode);
    EXPECT_NE(kExitNoNode, 0);
    ASSERT_EQ(err_.lines.size(), 2u);
    EXPECT_EQ(err_.lines[0],
              "Error: No free node was found in the " + work_dir() + "/NODEIDX2.TCH file!");
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(StartUpTest, SearchWithoutTheActivityFileIsFatal) {
  // Start-up found it, then it went: opening it for the search is a fatal open.
  host().Init(3);
  std::filesystem::remove(work_dir() + "/NODEIDX2.TCH");
  try {
    (void)ChooseNode(std::nullopt, work_dir() + "/", files_, *locks_, out_, err_);
    ADD_FAILURE() << "no fatal error";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.operation, "open");
  }
}

}  // namespace
}  // namespace lifecycle
