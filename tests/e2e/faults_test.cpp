// The real dealer when things break under it: files that go missing, a full disk, and being
// stopped or killed in the middle of a game. In every case it goes on, ends with the run-time
// error report and the error's number, or logs off cleanly, and never hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "host_files.h"
#include "quick_settings.h"
#include "support/small_filesystem.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kNodes = 8;

template <typename Condition>
bool WaitFor(Condition condition, seconds limit = seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

kav::Message Command(int node, const std::string& text) {
  kav::Message m;
  m.type = kav::kPrivate;
  m.from_node = node;
  m.sender = "user" + std::to_string(node);
  m.text = text;
  return m;
}

class FaultTest : public ::testing::Test {
 protected:
  explicit FaultTest(const std::string& work = "") : work_(work.empty() ? dir_.path() : work) {}

  void MakeHost(kav::HostDir& host) {
    host.Init(kNodes);
    for (int node = 1; node <= 3; ++node) host.LogOnUser(node, "user" + std::to_string(node));
  }
  // A dealer with the quick settings: its games begin 2 s after the last.
  std::unique_ptr<kav::ChildProcess> StartDealer(const std::string& node = "") {
    std::vector<std::string> args = kav::Joined({VELDRA_BINARY}, kav::SettingsOptions());
    args.push_back(work_);
    if (!node.empty()) args.push_back(node);
    dealer_log_ = dir_.path() + "dealer" + std::to_string(++starts_) + ".log";
    return std::make_unique<kav::ChildProcess>(args, dealer_log_);
  }
  // What the dealer started last has written so far.
  std::string Log() {
    std::ifstream in(dealer_log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The exit code, or -1 when it has not ended by then.
  static int ExitCode(kav::ChildProcess& dealer, seconds limit) {
    return dealer.Wait(limit).value_or(-1);
  }

  kav::TempDir dir_;
  std::string work_;
  std::string dealer_log_;
  int starts_ = 0;
};

// True once a message to `node` holds `part`; drains the node's files.
bool Heard(kav::HostDir& host, int node, const std::string& part) {
  return WaitFor([&] {
    for (const kav::Message& m : host.Drain(node)) {
      if (m.text.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

// A work directory that peers have broken, on purpose or not: a link in place of one user's
// message file, a FIFO and a directory in place of others', node 0 in use without any files, and
// a record that claims to come from a node that has none. Each costs its node the message, with a
// line on the console, and the table plays on.
TEST_F(FaultTest, ReceiversWithoutUsableFilesArePassedByAndTheTablePlaysOn) {
  kav::HostDir host(work_);
  MakeHost(host);
  host.LogOnUser(4, "user4");
  const std::string victim = dir_.path() + "victim.txt";
  { std::ofstream(victim) << "the operator's notes"; }
  std::filesystem::remove(host.PathOf(kav::MessageFile(2)));
  std::filesystem::create_symlink(victim, host.PathOf(kav::MessageFile(2)));
  std::filesystem::remove(host.PathOf(kav::FlagFile(3)));
  ASSERT_EQ(::mkfifo(host.PathOf(kav::FlagFile(3)).c_str(), 0600), 0);
  std::filesystem::remove(host.PathOf(kav::MessageFile(4)));
  std::filesystem::create_directory(host.PathOf(kav::MessageFile(4)));
  host.SetInUse(0, 1);

  auto dealer = StartDealer();  // its arrival is announced to nodes 0 to 4
  ASSERT_TRUE(Heard(host, 1, "Game Module Active")) << Log();
  const int node = *host.FindDealer();
  host.Deliver(node, Command(200, "cd"));  // node 200 has no files at all
  host.Deliver(node, Command(1, "cd"));
  EXPECT_TRUE(Heard(host, 1, "You have")) << Log();
  for (int skipped : {0, 2, 3, 4, 200}) {
    EXPECT_NE(Log().find("Message to node " + std::to_string(skipped) + " not delivered"),
              std::string::npos)
        << skipped << "\n"
        << Log();
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the operator's notes");
  dealer->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*dealer, seconds(20)), 0) << Log();
}

// A peer's flag file truncated to a sparse 4 GB: the dealer's answer lands in its first slot at
// once and the dealer's memory never depends on the file's size.
TEST_F(FaultTest, AUserWhoseFlagFileIsASparseFourGigabytesIsAnsweredWithFlatMemory) {
  kav::HostDir host(work_);
  MakeHost(host);
  auto dealer = StartDealer();
  ASSERT_TRUE(Heard(host, 2, "Game Module Active")) << Log();
  const std::string flags = host.PathOf(kav::FlagFile(2));
  ASSERT_EQ(::truncate(flags.c_str(), int64_t{4} << 30), 0);
  const int node = *host.FindDealer();
  for (int i = 0; i < 3; ++i) host.Deliver(node, Command(2, "cd"));
  ASSERT_TRUE(WaitFor([&] { return host.ChangeFlag(2) == 1; })) << Log();
  // The answers fill slots 0, 1 and 2; the host reads them without reading 4 GB of slots.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(flags, std::ios::binary);
    char first[3] = {};
    in.read(first, 3);
    return first[0] == 1 && first[1] == 1 && first[2] == 1;
  })) << Log();
  EXPECT_EQ(std::filesystem::file_size(flags), uint64_t{4} << 30);
#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer's shadow memory says nothing of the dealer's
  std::ifstream status("/proc/" + std::to_string(dealer->pid()) + "/status");
  long peak_kb = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::stol(line.substr(6));
  }
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 8 * 1024) << "peak resident kB";
  RecordProperty("dealer_peak_kb", static_cast<int>(peak_kb));
#endif
  dealer->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*dealer, seconds(20)), 0) << Log();
}

// Twenty slots of the dealer's own marked by a peer that never writes their records: the message
// behind them is answered after a short wait, not after twenty retry bounds, and a stop is
// honoured at once. (A pass waits 200 ms in all; the bounds below leave a wide margin.)
TEST_F(FaultTest, MarkedSlotsWithoutRecordsHoldTheTableUpOnlyBriefly) {
  kav::HostDir host(work_);
  MakeHost(host);
  auto dealer = StartDealer();
  ASSERT_TRUE(Heard(host, 1, "Game Module Active")) << Log();
  const int node = *host.FindDealer();
  host.WriteFile(kav::FlagFile(node), std::vector<uint8_t>(20, 1));
  const auto sent = std::chrono::steady_clock::now();
  host.Deliver(node, Command(1, "cd"));  // into slot 20, behind the marks
  ASSERT_TRUE(Heard(host, 1, "You have")) << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, seconds(5));
  // The answer waits for none of them. Those beyond the table of waiting slots go at the end of
  // the pass; the others wait for later passes.
  EXPECT_TRUE(WaitFor([&] {
    return Log().find(" messages in " + kav::FlagFile(node) + " had no whole record") !=
           std::string::npos;
  })) << Log();
  const auto stop = std::chrono::steady_clock::now();
  dealer->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*dealer, seconds(20)), 0) << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, seconds(5));
}

TEST_F(FaultTest, TheWorkDirectoryRemovedUnderTheDealerEndsItWithTheReport) {
  const std::string work = dir_.path() + "work/";
  std::filesystem::create_directory(work);
  work_ = work;
  kav::HostDir host(work_);
  MakeHost(host);
  auto dealer = StartDealer();
  ASSERT_TRUE(WaitFor([&] { return host.FindDealer().has_value(); })) << Log();
  std::filesystem::remove_all(work);
  const int code = ExitCode(*dealer, seconds(20));
  EXPECT_TRUE(code == 2 || code == 3) << "exit code " << code << "\n" << Log();
  EXPECT_NE(Log().find("Runtime error"), std::string::npos) << Log();
}

// Players on nodes 1 to 3 who answer every turn at once, while the test looks at the files.
class GameUnderWay {
 public:
  explicit GameUnderWay(kav::HostDir& host) : host_(host) {}
  void Join() {
    auto dealer = host_.FindDealer();
    for (int node = 1; node <= 3; ++node) host_.Deliver(*dealer, Command(node, "on"));
  }
  // Plays for a while, or with `until_dealt` until a game has been dealt; true once one has.
  bool Play(milliseconds how_long, bool until_dealt = false) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end && !(until_dealt && dealt_)) {
      auto dealer = host_.FindDealer();
      for (int node = 1; node <= 3; ++node) {
        if (host_.ChangeFlag(node) != 1) continue;
        for (const kav::Message& m : host_.Drain(node)) {
          if (m.text.find("game has begun") != std::string::npos) dealt_ = true;
          if (dealer && m.text.find("your turn in") != std::string::npos) {
            host_.Deliver(*dealer, Command(node, random_() % 2 ? "hit" : "stay"));
          }
        }
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return dealt_;
  }

 private:
  kav::HostDir& host_;
  bool dealt_ = false;
  std::mt19937 random_{7};
};

// The dealer on node 5 with players on nodes 1 to 3, once the first game has been dealt.
class GameFaultTest : public FaultTest {
 protected:
  GameFaultTest() : host_(work_), game_(host_) { MakeHost(host_); }
  std::unique_ptr<kav::ChildProcess> DealerInAGame() {
    auto dealer = StartDealer("5");
    EXPECT_TRUE(WaitFor([&] { return host_.FindDealer().has_value(); })) << Log();
    game_.Join();
    EXPECT_TRUE(game_.Play(seconds(60), true)) << "no game was dealt\n" << Log();
    return dealer;
  }
  kav::HostDir host_;
  GameUnderWay game_;
};

TEST_F(GameFaultTest, StoppedAtAnyMomentOfAGameItLogsOff) {
  kav::HostDir& host = host_;
  GameUnderWay& game = game_;
  auto dealer = DealerInAGame();
  ASSERT_FALSE(HasFailure());
  std::mt19937 random(42);
  game.Play(milliseconds(random() % 3000));
  dealer->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*dealer, seconds(20)), 0) << Log();
  EXPECT_EQ(host.InUse(5), 0);
  bool announced = false;
  for (const kav::Message& m : host.Drain(1)) {
    announced = announced || (m.type == kav::kLogOff && m.sender == "^A^mThe ^A^pBlackjack Dealer");
  }
  EXPECT_TRUE(announced);
}

TEST_F(GameFaultTest, KilledInAGameItStartsAgainOnTheSameNode) {
  kav::HostDir& host = host_;
  GameUnderWay& game = game_;
  auto dealer = DealerInAGame();
  ASSERT_FALSE(HasFailure());
  game.Play(milliseconds(700));
  dealer->Signal(SIGKILL);
  EXPECT_EQ(ExitCode(*dealer, seconds(10)), 128 + SIGKILL);
  EXPECT_EQ(host.InUse(5), 1);  // nobody freed the node

  auto again = StartDealer("5");
  ASSERT_TRUE(WaitFor([&] {
    for (const kav::Message& m : host.Drain(1)) {
      if (m.text.find("Game Module Active") != std::string::npos) return true;
    }
    return false;
  })) << Log();
  EXPECT_TRUE(host.ReadFile(kav::FlagFile(5)).empty());  // the new run starts with empty files
  host.Deliver(5, Command(1, "cd"));
  EXPECT_TRUE(WaitFor([&] {
    for (const kav::Message& m : host.Drain(1)) {
      if (m.text.find("You have") != std::string::npos) return true;
    }
    return false;
  })) << Log();
  again->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*again, seconds(20)), 0);
}

// A work directory on a small filesystem of the test's own that runs full while the dealer
// answers. Needs the right to mount (root); skipped otherwise.
class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
    if (!small_.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    work_ = dir_.path() + "small/";
  }
  kav::SmallFilesystem small_{dir_.path() + "small/", "256k"};
};

// A full disk costs a user the messages that do not fit, with a line on the console, and
// nothing more: the table goes on, no marked slot lacks its record, and the user's next message
// arrives once there is room again.
TEST_F(FullDiskTest, AFullDiskPassesAUserByAndHisNextMessageArrivesOnceThereIsRoom) {
  kav::HostDir host(work_);
  MakeHost(host);
  auto dealer = StartDealer();
  ASSERT_TRUE(WaitFor([&] { return host.FindDealer().has_value(); })) << Log();
  const int dealer_node = *host.FindDealer();
  // The dealer's own files get their first slot while there is room.
  host.Deliver(dealer_node, Command(1, "cd"));
  ASSERT_TRUE(WaitFor([&] { return host.ChangeFlag(1) == 1; })) << Log();
  host.Drain(1);
  // Fill the filesystem to the last byte, then ask for the help lines: fourteen new records,
  // more than the first block of the user's message file holds.
  const auto fill = [&] { kav::SmallFilesystem::Fill(work_ + "FILLER"); };
  fill();
  host.Deliver(dealer_node, Command(1, "help"));
  const std::string passed_by =
      "Message to node 1 not delivered: write of MSG00001.TCH failed (disk write error)";
  ASSERT_TRUE(WaitFor([&] { return Log().find(passed_by) != std::string::npos; })) << Log();
  EXPECT_TRUE(dealer->Running()) << Log();
  // Whatever was marked for the user is whole; whatever did not fit was never marked.
  std::vector<kav::Message> shown = host.Drain(1);
  EXPECT_LT(shown.size(), 14u);
  for (const kav::Message& m : shown) {
    EXPECT_EQ(m.type, kav::kSystemText);
    EXPECT_FALSE(m.text.empty());
  }

  std::filesystem::remove(work_ + "FILLER");
  host.Deliver(dealer_node, Command(1, "cd"));
  EXPECT_TRUE(Heard(host, 1, "You have")) << Log();
  // Full again: the dealer still logs off in order and frees its node.
  fill();
  dealer->Signal(SIGTERM);
  EXPECT_EQ(ExitCode(*dealer, seconds(20)), 0) << Log();
  EXPECT_EQ(host.InUse(dealer_node), 0);
}

}  // namespace
