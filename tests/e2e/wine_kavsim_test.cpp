// The Windows simulator (kavsim.exe) under Wine: the same steps taken by it and by the Linux
// kavsim leave the same host files and print the same; and its users play at the Linux dealer's
// table, on a work directory that kavsim.exe made.
//
// It runs where scripts/windows.sh has built kavsim.exe and started a Wine prefix: that script
// names the two in VELDRA_KAVSIM_EXE and VELDRA_WINE. Without them every test here is skipped,
// saying so.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "host_user.h"
#include "quick_settings.h"
#include "wine_support.h"

namespace kav {
namespace {

using std::chrono::seconds;

// One of the two simulators: the Linux kavsim, or kavsim.exe under Wine given the work
// directory with a drive letter and backslashes.
class Kavsim {
 public:
  Kavsim(std::vector<std::string> command, bool windows)
      : command_(std::move(command)), windows_(windows) {}

  // Starts a subcommand on `dir` with its output going to the file `log`.
  std::unique_ptr<ChildProcess> Start(const std::string& sub, const HostDir& dir,
                                      std::vector<std::string> rest, const std::string& log) const {
    std::vector<std::string> argv = command_;
    argv.push_back(sub);
    argv.push_back(windows_ ? DriveLetterPath(dir.path()) : dir.path());
    argv.insert(argv.end(), rest.begin(), rest.end());
    return std::make_unique<ChildProcess>(argv, log);
  }

  // Runs a subcommand to its end; returns its exit code (-1 when it did not end in time).
  int Run(const std::string& sub, const HostDir& dir, std::vector<std::string> rest,
          const std::string& log, std::string* output = nullptr) const {
    auto program = Start(sub, dir, std::move(rest), log);
    program->CloseInput();
    const std::optional<int> code = program->Wait(kStartLimit);
    if (output != nullptr) *output = program->Output();
    return code.value_or(-1);
  }

 private:
  std::vector<std::string> command_;
  bool windows_;
};

class WineKavsim : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("VELDRA_KAVSIM_EXE");
    const char* wine = std::getenv("VELDRA_WINE");
    if (exe == nullptr || wine == nullptr) {
      GTEST_SKIP() << "VELDRA_KAVSIM_EXE and VELDRA_WINE are not set: run scripts/windows.sh";
    }
    windows_ = std::make_unique<Kavsim>(std::vector<std::string>{wine, exe}, true);
  }

  std::unique_ptr<Kavsim> windows_;
  const Kavsim linux_{{KAVSIM_BINARY}, false};
};

// What one simulator is asked to do on a fresh work directory: make it, let a user who is
// already on the host (Max, node 1, never reading) and another (Eve, node 4) hear a chat user
// with a non-ASCII name type lines that end in CR LF or LF and then end his input, a bot log on
// and be stopped by Ctrl-C (SIGINT) while it waits for a dealer, and Max's line be dropped.
// Returns the chat's output; the steps' exit codes are checked on the way. The logs go to `logs`.
std::string Visit(const Kavsim& kavsim, const HostDir& dir, const std::string& logs) {
  EXPECT_EQ(kavsim.Run("init", dir, {"--nodes", "6"}, logs + "init.log"), 0);
  HostUser max(dir, 1, "Max");
  max.LogOn();
  HostUser eve(dir, 4, "Eve", true);
  eve.LogOn();

  auto chat =
      kavsim.Start("chat", dir, {"--node", "2", "--name", "Zo\xC3\xAB", "--female", "--plain"},
                   logs + "chat.log");
  for (const char* line : {"Hello, I am Zo\xC3\xAB\r", "/me waves at Max", "/slap max", "/who",
                           "/bj cd", "/nonsense"}) {
    chat->WriteLine(line);
  }
  chat->CloseInput();  // the end of input logs her off
  EXPECT_EQ(chat->Wait(kStartLimit), 0) << chat->Output();

  auto bot = kavsim.Start("bot", dir, {"--name", "Bob", "--seed", "5"}, logs + "bot.log");
  EXPECT_TRUE(bot->WaitForOutput("Bob: logged on at node 2 (seed 5)", kStartLimit))
      << bot->Output();
  bot->Signal(SIGINT);
  EXPECT_EQ(bot->Wait(kStartLimit), 0) << bot->Output();
  EXPECT_NE(bot->Output().find("leaving without a dealer on the host"), std::string::npos)
      << bot->Output();

  EXPECT_EQ(kavsim.Run("drop", dir, {"--node", "1"}, logs + "drop.log"), 0);
  std::string refused;
  EXPECT_EQ(kavsim.Run("drop", dir, {"--node", "9"}, logs + "refused.log", &refused), 2);
  EXPECT_EQ(refused, "kavsim drop: --node must be from 1 to 6\n");
  return chat->Output();
}

TEST_F(WineKavsim, TheSameStepsLeaveTheSameHostFilesAndPrintTheSameAsOnLinux) {
  TempDir linux_tmp;
  HostDir linux_dir(linux_tmp.path());
  const std::string linux_chat = Visit(linux_, linux_dir, linux_tmp.path());

  TempDir windows_tmp;
  const std::string folder = windows_tmp.path() + "Kav W\xC3\xB6rk dir/";  // "Kav Wörk dir"
  HostDir windows_dir(folder);  // kavsim.exe init makes the folder
  const std::string windows_chat = Visit(*windows_, windows_dir, windows_tmp.path());

  EXPECT_NE(linux_chat.find("You are Zo\xC3\xAB on node 2."), std::string::npos) << linux_chat;
  EXPECT_EQ(windows_chat, linux_chat);
  // What Eve was sent: Zoë's log on, her lines, her log off, Bob's visit, Max's lost line.
  EXPECT_EQ(linux_dir.Pending(4).size(), 8u);
  ExpectSameHostFiles(linux_dir, windows_dir);
}

// kavsim.exe makes the work directory; the Linux dealer deals there to a Windows bot, while a
// Windows chat user asks for his balance; a second Windows bot is stopped by Ctrl-C in the
// middle of the play and logs off in order.
TEST_F(WineKavsim, WindowsUsersPlayAtTheLinuxDealersTable) {
  TempDir tmp;
  HostDir dir(tmp.path());
  ASSERT_EQ(windows_->Run("init", dir, {"--nodes", "8"}, tmp.path() + "init.log"), 0);
  ChildProcess dealer(Joined(Joined({VELDRA_BINARY}, SettingsOptions()), {tmp.path(), "1"}),
                      tmp.path() + "dealer.log");
  ASSERT_TRUE(WaitForDealerOnNode1(dir, dealer)) << dealer.Output();

  auto ann = windows_->Start(
      "bot", dir,
      {"--node", "2", "--name", "Ann", "--games", "1", "--seed", "11", "--think", "100-300"},
      tmp.path() + "ann.log");
  auto ben = windows_->Start("bot", dir,
                             {"--node", "3", "--name", "Ben", "--seed", "12", "--think", "100-300"},
                             tmp.path() + "ben.log");
  auto cleo = windows_->Start("chat", dir, {"--node", "4", "--name", "Cleo", "--plain"},
                              tmp.path() + "cleo.log");
  ASSERT_TRUE(cleo->WaitForOutput("Blackjack Dealer is on node 1", kStartLimit)) << cleo->Output();
  cleo->WriteLine("/bj cd");
  EXPECT_TRUE(cleo->WaitForOutput("You have 1000 Cyberdollars.", seconds(30))) << cleo->Output();
  cleo->WriteLine("/quit");
  EXPECT_EQ(cleo->Wait(kStartLimit), 0) << cleo->Output();

  ASSERT_EQ(ann->Wait(kGameLimit), 0) << ann->Output() << dealer.Output();
  static const std::regex final_line("final balance: computed (-?[0-9]+), dealer says (-?[0-9]+)");
  const std::string log = ann->Output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, final_line)) << log;
  EXPECT_EQ(m[1].str(), m[2].str()) << log;  // the dealer's books agree with the bot's
  EXPECT_NE(log.find("game over"), std::string::npos) << log;
  EXPECT_EQ(log.find("MISMATCH"), std::string::npos) << log;

  ben->Signal(SIGINT);
  EXPECT_EQ(ben->Wait(seconds(60)), 0) << ben->Output();
  EXPECT_EQ(ben->Output().find("MISMATCH"), std::string::npos) << ben->Output();
  EXPECT_NE(dealer.Output().find("Ben joins the blackjack game."), std::string::npos)
      << dealer.Output();
  for (int node : {2, 3, 4}) EXPECT_EQ(dir.InUse(node), 0) << node;

  dealer.Signal(SIGTERM);
  EXPECT_EQ(dealer.Wait(seconds(30)), 0) << dealer.Output();
  EXPECT_EQ(dir.InUse(1), 0);
}

}  // namespace
}  // namespace kav
