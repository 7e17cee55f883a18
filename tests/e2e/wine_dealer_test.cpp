// The Windows dealer (veldra.exe) under Wine, at a table of Linux-side simulated users on the same
// work directory: what the Windows calls write, the Linux ones read, and back.
//
// It runs where scripts/windows.sh has built veldra.exe and started a Wine prefix: that script
// names the two in VELDRA_WINDOWS_EXE and VELDRA_WINE. Without them every test here is skipped,
// saying so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "quick_settings.h"
#include "torn_write.h"
#include "wine_support.h"

namespace kav {
namespace {

using std::chrono::seconds;

class WineDealer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("VELDRA_WINDOWS_EXE");
    const char* wine = std::getenv("VELDRA_WINE");
    if (exe == nullptr || wine == nullptr) {
      GTEST_SKIP() << "VELDRA_WINDOWS_EXE and VELDRA_WINE are not set: run scripts/windows.sh";
    }
    exe_ = exe;
    wine_ = wine;
  }

  // Starts the Windows dealer with `options` on node 1 of `dir`, given the work directory as
  // `work_path`, its console into a file or a pipe, and waits until it has logged on.
  std::unique_ptr<ChildProcess> StartDealer(
      const HostDir& dir, const std::string& work_path, const std::string& log,
      const std::vector<std::string>& options = {},
      ChildProcess::OutputTo to = ChildProcess::OutputTo::kFile) {
    auto dealer = std::make_unique<ChildProcess>(
        Joined(Joined({wine_, exe_}, options), {work_path, "1"}), log, to);
    EXPECT_TRUE(WaitForDealerOnNode1(dir, *dealer)) << dealer->Output();
    return dealer;
  }

  // Ctrl-C, as Wine passes it on to a console program: the dealer logs off and ends with 0.
  static void CtrlC(ChildProcess& dealer) {
    dealer.Signal(SIGINT);
    EXPECT_EQ(dealer.Wait(seconds(30)), 0) << dealer.Output();
  }

  std::unique_ptr<ChildProcess> Chat(const HostDir& dir, int node, const std::string& name) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "chat", dir.path(), "--node", std::to_string(node),
                                 "--name", name, "--plain"},
        dir.path() + name + ".log");
  }

  std::unique_ptr<ChildProcess> Bot(const HostDir& dir, int node, const std::string& name,
                                    const std::string& seed) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KAVSIM_BINARY, "bot", dir.path(), "--node", std::to_string(node),
                                 "--name", name, "--games", "1", "--seed", seed, "--think",
                                 "100-300"},
        dir.path() + name + ".log");
  }

  // A user logs on, asks for his balance, reads the answer and leaves.
  void AskBalance(const HostDir& dir) {
    auto cleo = Chat(dir, 4, "Cleo");
    ASSERT_TRUE(cleo->WaitForOutput("Blackjack Dealer is on node 1", seconds(30)))
        << cleo->Output();
    cleo->WriteLine("/bj cd");
    EXPECT_TRUE(cleo->WaitForOutput("You have 1000 Cyberdollars.", seconds(30))) << cleo->Output();
    cleo->WriteLine("/quit");
    EXPECT_EQ(cleo->Wait(seconds(10)), 0) << cleo->Output();
  }

  std::string exe_;
  std::string wine_;
};

// What the dealer prints just before it ends reaches a pipe whole: its output to a pipe is written
// by a thread of its own, which the end of the process must not cut off.
TEST_F(WineDealer, WhatItPrintsLastReachesAPipe) {
  const std::string command = "'" + wine_ + "' '" + exe_ + "' --version 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("veldra " VELDRA_VERSION), std::string::npos) << "[" << out << "]";
}

// Start-up errors read through a pipe, as a service wrapper or a log collector reads the dealer,
// are the very text written into a file: standard output and standard error in the order
// written, all of it before the process ends.
TEST_F(WineDealer, ThroughAPipeItsStartUpErrorsAreTheSameAsIntoAFile) {
  TempDir tmp;
  HostDir dir(tmp.path());
  dir.Init(4);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {"no argument", {}, "Command line parameter(s) missing!"},
      {"no index files",
       {DriveLetterPath(tmp.path() + "none")},
       "Error: The NODEIDX.TCH file was not found in the "},
      {"a node the host does not have",
       {DriveLetterPath(tmp.path()), "7"},
       "Node 7 is behind the end of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{wine_, exe_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess into_file(argv, tmp.path() + "file.log");
    ChildProcess through_pipe(argv, tmp.path() + "pipe.log", ChildProcess::OutputTo::kPipe);
    const std::optional<int> file_code = into_file.Wait(kStartLimit);
    const std::optional<int> pipe_code = through_pipe.Wait(kStartLimit);
    ASSERT_TRUE(file_code.has_value() && pipe_code.has_value());
    EXPECT_NE(*file_code, 0);
    EXPECT_EQ(*pipe_code, *file_code);
    const std::string text = into_file.Output();
    EXPECT_EQ(text.rfind("\nVELDRA v2.00\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(through_pipe.Output(), text);
  }
  EXPECT_EQ(HostFiles(dir).at("NODEIDX.TCH").size(), 5u * 124) << "nothing was touched";
}

// Its console read through a pipe that a log collector drains at once: every line of a whole
// game arrives, whole and in order, none dropped.
TEST_F(WineDealer, TwoLinuxBotsPlayAGameWithItOnAPathWithSpacesAndNonAsciiGivenWithADriveLetter) {
  TempDir tmp;
  const std::string folder = tmp.path() + "Kav W\xC3\xB6rk dir/";  // "Kav Wörk dir"
  std::filesystem::create_directory(folder);
  HostDir dir(folder);
  dir.Init(8);
  // The quick settings, read from a path with a drive letter too.
  std::vector<std::string> quick = SettingsOptions();
  quick[1] = DriveLetterPath(quick[1]);
  auto dealer = StartDealer(dir, DriveLetterPath(folder), folder + "dealer.log", quick,
                            ChildProcess::OutputTo::kPipe);

  auto alice = Bot(dir, 2, "Alice", "41");
  auto bruno = Bot(dir, 3, "Bruno", "42");
  static const std::regex final_line("final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
  for (ChildProcess* bot : {alice.get(), bruno.get()}) {
    ASSERT_EQ(bot->Wait(kGameLimit), 0) << bot->Output() << dealer->Output();
    const std::string log = bot->Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, final_line)) << log;
    EXPECT_EQ(m[1].str(), m[2].str()) << log;  // the dealer's books agree with the bot's
    EXPECT_NE(log.find("game over"), std::string::npos) << log;
    EXPECT_EQ(log.find("MISMATCH"), std::string::npos) << log;
  }
  CtrlC(*dealer);
  EXPECT_EQ(dir.InUse(1), 0);
  EXPECT_EQ(dir.ChangeFlag(1), 0);

  // Line by line: each one a line that the dealer writes, and the course of the game in order.
  const std::string console = dealer->Output();
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back(), '\n') << "the last line is whole";
  static const std::regex known(
      "|VELDRA v2\\.00|Blackjack game module for the KAV conference host|Six decks, .*"
      "|Logging onto KAV as node 1|Settings: .*|Waiting for people to join blackjack\\."
      "|Starting a new blackjack game|No players\\.|It is (Alice|Bruno|the Dealer)'s turn in "
      "blackjack\\.|Dealer hits\\."
      "|(Alice|Bruno) (joins the blackjack game|hits|busts|doubles down|gets a blackjack)\\."
      "|The dealer logged off node 1 \\(Ctrl-C\\)\\.");
  const std::vector<std::string> course = {
      "Logging onto KAV as node 1", "Waiting for people to join blackjack.",
      "Starting a new blackjack game", "It is the Dealer's turn in blackjack.",
      "The dealer logged off node 1 (Ctrl-C)."};
  size_t next = 0;
  std::set<std::string> joined;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, known)) << "[" << line << "]\n" << console;
    if (next < course.size() && line == course[next]) ++next;
    if (line.ends_with(" joins the blackjack game.")) joined.insert(line);
  }
  EXPECT_EQ(next, course.size()) << console;
  EXPECT_EQ(joined.size(), 2u) << console;
  EXPECT_NE(console.find("Settings: " + quick[1]), std::string::npos) << console;
}

// A run-time error ends the process at once, with its report: every console line written before
// it still comes through the pipe, ahead of the report.
TEST_F(WineDealer, ThroughAPipeTheLinesBeforeARunTimeErrorArriveAheadOfItsReport) {
  TempDir tmp;
  const std::string work = tmp.path() + "work/";
  std::filesystem::create_directory(work);
  HostDir dir(work);
  dir.Init(4);
  dir.LogOnUser(2, "Ann");
  auto dealer = StartDealer(dir, DriveLetterPath(work), tmp.path() + "dealer.log", {},
                            ChildProcess::OutputTo::kPipe);
  ASSERT_TRUE(dealer->WaitForOutput("Waiting for people to join blackjack.", kStartLimit))
      << dealer->Output();
  std::filesystem::remove_all(work);
  const std::optional<int> code = dealer->Wait(kStartLimit);
  ASSERT_TRUE(code.has_value()) << dealer->Output();
  EXPECT_TRUE(*code == 2 || *code == 3) << *code << "\n" << dealer->Output();
  const std::string console = dealer->Output();
  const size_t logged_on = console.find("Logging onto KAV as node 1\n");
  const size_t waiting = console.find("Waiting for people to join blackjack.\n");
  const size_t report = console.find("Runtime error ");
  ASSERT_NE(report, std::string::npos) << console;
  EXPECT_LT(logged_on, waiting) << console;
  EXPECT_LT(waiting, report) << console;
  EXPECT_EQ(console.find("dropped"), std::string::npos) << console;
}

// Its console into a pipe that nobody reads: once the pipe is full and more lines wait behind
// it, a stop (Ctrl-C) still logs the dealer off and ends it soon, dropping what nobody read, and
// standard error says so.
TEST_F(WineDealer, AStopWithItsConsolePipeFullAndUnreadEndsItAndSaysWhatWasDropped) {
  TempDir tmp;
  HostDir dir(tmp.path());
  dir.Init(4);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);  // a small pipe, filled soon
  ASSERT_GT(capacity, 0);
  const std::string errors = tmp.path() + "errors.log";
  const std::string work = DriveLetterPath(tmp.path());
  const pid_t dealer = fork();
  ASSERT_GE(dealer, 0);
  if (dealer == 0) {
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (err < 0 || none < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0 || dup2(none, 0) < 0)
      _exit(127);
    close(out[0]);
    execl(wine_.c_str(), wine_.c_str(), exe_.c_str(), work.c_str(), "1", nullptr);
    _exit(127);
  }
  close(out[1]);
  // Ends the dealer whatever happens below; the pipe's end is kept open, and never read, until
  // then.
  struct Reaper {
    pid_t pid;
    int reading_end;
    std::optional<int> status;
    ~Reaper() {
      if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      close(reading_end);
    }
    std::optional<int> Wait(std::chrono::seconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!status && std::chrono::steady_clock::now() < deadline) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
          status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      return status;
    }
  } reaper{dealer, out[0], std::nullopt};
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (dir.FindDealer() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(dir.FindDealer(), 1);

  // A user joins and leaves the table until the pipe is full, and some more: two console lines
  // each time.
  auto cleo = Chat(dir, 3, "Cleo");
  ASSERT_TRUE(cleo->WaitForOutput("Blackjack Dealer is on node 1", kStartLimit)) << cleo->Output();
  auto in_pipe = [&] {
    int bytes = 0;
    return ioctl(out[0], FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  int rounds = 0;
  auto round = [&] {
    cleo->WriteLine("/bj on");
    cleo->WriteLine("/bj off");
    ++rounds;
  };
  // Full: less room than a few lines need (a line is written whole or waits).
  const int full = capacity - 256;
  while (rounds < 1000 && in_pipe() < full) {
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(in_pipe(), full);
  for (int more = 0; more < 20; ++more) round();  // lines that cannot fit
  ASSERT_TRUE(cleo->WaitForOutput(
      [&](const std::string& text) {
        int answers = 0;
        const std::string answer = "Ok, you are no longer playing blackjack.";
        for (size_t at = text.find(answer); at != std::string::npos; at = text.find(answer, at + 1))
          ++answers;
        return answers == rounds;
      },
      kStartLimit))
      << cleo->Output();

  kill(dealer, SIGINT);
  EXPECT_EQ(reaper.Wait(kStartLimit), 0);
  EXPECT_EQ(dir.InUse(1), 0) << "the dealer logged off";
  std::ifstream file(errors);
  const std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("nobody read them"), std::string::npos) << said;
}

// The same visit, once to the Linux dealer and once to the Windows one (given its work directory
// with forward slashes), leaves every host file byte for byte the same.
TEST_F(WineDealer, LeavesEveryHostFileAsTheLinuxDealerDoes) {
  TempDir linux_tmp;
  HostDir linux_dir(linux_tmp.path());
  linux_dir.Init(6);
  {
    ChildProcess dealer({VELDRA_BINARY, linux_tmp.path(), "1"}, linux_tmp.path() + "dealer.log");
    ASSERT_TRUE(WaitForDealerOnNode1(linux_dir, dealer)) << dealer.Output();
    AskBalance(linux_dir);
    CtrlC(dealer);
  }

  TempDir windows_tmp;
  HostDir windows_dir(windows_tmp.path());
  windows_dir.Init(6);
  {
    auto dealer = StartDealer(windows_dir, windows_tmp.path(), windows_tmp.path() + "dealer.log");
    AskBalance(windows_dir);
    CtrlC(*dealer);
  }

  ExpectSameHostFiles(linux_dir, windows_dir);
}

// A host that marks each slot first and writes the record in two parts meets the same rule as
// on Linux (torn_write.h): records finished within the settle time are taken whole, once and in
// order; one left half written past it is taken as its two reads agreed on it.
TEST_F(WineDealer, RecordsWrittenInTwoPartsAreTakenAsOnLinux) {
  TempDir tmp;
  HostDir dir(tmp.path());
  dir.Init(8);
  const std::vector<int> users = {2, 3, 4, 5};
  for (int node : users) dir.LogOnUser(node, "user" + std::to_string(node));
  auto dealer = StartDealer(dir, DriveLetterPath(tmp.path()), tmp.path() + "dealer.log");
  for (const auto pause :
       {std::chrono::microseconds(500), std::chrono::microseconds(kDealerSettle) / 2}) {
    SCOPED_TRACE(pause.count());
    ExpectEveryBetOnceInOrder(dir, SplitBurst(dir, 1, users, pause, seconds(5)));
  }
  EXPECT_EQ(BetCutInHalf(dir, 1, 2, seconds(60)), (std::vector<int>{10}));
  EXPECT_EQ(dealer->Output().find("no whole record"), std::string::npos) << dealer->Output();
  CtrlC(*dealer);
}

}  // namespace
}  // namespace kav
