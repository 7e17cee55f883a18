// Who gets which node when several programs start at once, and what a dealer that was killed
// leaves behind: dealers started together get different nodes, a node that a running dealer holds
// is never taken, the simulator's users started together get different nodes, and a dealer
// killed at any moment leaves no marked slot without its whole record and its node to the next
// plain start.
//
// KILL_ROUNDS sets how many times the dealer is killed (default 20; scripts/kill_test.sh runs
// 100). One round in twenty waits for a game to be dealt (20 s) before the kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "quick_settings.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: the tests wait for states, not for speeds.
constexpr milliseconds kLimit = seconds(60);

template <typename Condition>
bool WaitFor(Condition condition, milliseconds limit = kLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The node a program's log says it took ("... node 7"), or 0 before it says so.
int NodeIn(const std::string& log, const std::regex& said) {
  std::smatch match;
  return std::regex_search(log, match, said) ? std::stoi(match[1].str()) : 0;
}

const std::regex kDealerNode("Logging onto KAV as node ([0-9]+)\n");
const std::regex kBotNode("logged on at node ([0-9]+)");

class NodeClaimTest : public ::testing::Test {
 protected:
  NodeClaimTest() : host_(dir_.path() + "work") {}
  void SetUp() override { std::filesystem::create_directory(host_.path()); }

  std::unique_ptr<kav::ChildProcess> Start(std::vector<std::string> argv) {
    const std::string log = dir_.path() + "run" + std::to_string(++runs_) + ".log";
    return std::make_unique<kav::ChildProcess>(argv, log);
  }
  // A dealer with the quick settings: a game begins 2 s after its players sit down.
  std::unique_ptr<kav::ChildProcess> StartDealer(const std::string& node = "") {
    std::vector<std::string> argv = kav::Joined({VELDRA_BINARY}, kav::SettingsOptions());
    argv.push_back(host_.path());
    if (!node.empty()) argv.push_back(node);
    return Start(argv);
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  int runs_ = 0;
};

TEST_F(NodeClaimTest, TwentyDealersStartedAtOnceGetTwentyNodesAndKeepThem) {
  constexpr int kDealers = 20;
  host_.Init(kDealers + 5);
  std::vector<std::unique_ptr<kav::ChildProcess>> dealers;
  for (int i = 0; i < kDealers; ++i) dealers.push_back(StartDealer());

  std::set<int> nodes;
  for (auto& dealer : dealers) {
    ASSERT_TRUE(dealer->WaitForOutput(
        [](const std::string& log) { return NodeIn(log, kDealerNode) != 0; }, kLimit))
        << dealer->Output();
    nodes.insert(NodeIn(dealer->Output(), kDealerNode));
  }
  EXPECT_EQ(nodes.size(), static_cast<size_t>(kDealers)) << "two dealers took one node";
  for (int node : nodes) {
    EXPECT_TRUE(WaitFor([&] { return host_.InUse(node) == 1; })) << node;
    EXPECT_EQ(host_.Handle(node), "BJ\blackjack Dealer");
  }

  // Forced onto a node that a running dealer holds, another one is refused and changes nothing.
  const int taken = *nodes.begin();
  const auto index_before = host_.ReadFile("NODEIDX2.TCH");
  auto intruder = StartDealer(std::to_string(taken));
  EXPECT_EQ(intruder->Wait(kLimit), 1) << intruder->Output();
  EXPECT_NE(intruder->Output().find("Error: Node " + std::to_string(taken) +
                                    " is held by another VELDRA"),
            std::string::npos)
      << intruder->Output();
  EXPECT_EQ(host_.ReadFile("NODEIDX2.TCH"), index_before);

  for (auto& dealer : dealers) dealer->Signal(SIGTERM);
  for (auto& dealer : dealers) EXPECT_EQ(dealer->Wait(kLimit), 0) << dealer->Output();
  for (int node : nodes) EXPECT_EQ(host_.InUse(node), 0) << node;
}

// Removing the lock file under a running dealer does not hand its node to the next start: the
// dealer takes its lock again in the file under the name, and the start passes the node by.
TEST_F(NodeClaimTest, ARemovedLockFileDoesNotLetASecondDealerTakeARunningDealersNode) {
  host_.Init(4);
  auto first = StartDealer();
  ASSERT_TRUE(first->WaitForOutput("Logging onto KAV as node 1\n", kLimit)) << first->Output();
  ASSERT_TRUE(WaitFor([&] { return host_.InUse(1) == 1; }));
  ASSERT_TRUE(std::filesystem::remove(host_.PathOf("VELDRA.LCK")));

  auto second = StartDealer();
  ASSERT_TRUE(second->WaitForOutput(
      [](const std::string& log) { return NodeIn(log, kDealerNode) != 0; }, kLimit))
      << second->Output();
  EXPECT_EQ(NodeIn(second->Output(), kDealerNode), 2) << second->Output();
  EXPECT_TRUE(first->WaitForOutput("lock is held in it again", kLimit)) << first->Output();

  for (auto* dealer : {first.get(), second.get()}) dealer->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(kLimit), 0) << first->Output();
  EXPECT_EQ(second->Wait(kLimit), 0) << second->Output();
  EXPECT_EQ(host_.InUse(1), 0);
  EXPECT_EQ(host_.InUse(2), 0);
}

// When another program holds the node in the lock file now under the name, the running dealer
// ends (exit 1) and leaves the node's mark and record to it.
TEST_F(NodeClaimTest, ADealerWhoseNodeWasTakenInAReplacedLockFileEndsWithoutLoggingOff) {
  host_.Init(4);
  auto dealer = StartDealer();
  ASSERT_TRUE(dealer->WaitForOutput("Logging onto KAV as node 1\n", kLimit)) << dealer->Output();
  ASSERT_TRUE(WaitFor([&] { return host_.InUse(1) == 1; }));

  // A new lock file with node 1 held in it, put under the name in one step.
  const std::string replacement = host_.PathOf("NEW.LCK");
  const int fd = ::open(replacement.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  struct flock node_1 {};
  node_1.l_type = F_WRLCK;
  node_1.l_whence = SEEK_SET;
  node_1.l_start = 1;
  node_1.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &node_1), 0);
  std::filesystem::rename(replacement, host_.PathOf("VELDRA.LCK"));

  EXPECT_EQ(dealer->Wait(kLimit), 1) << dealer->Output();
  EXPECT_NE(dealer->Output().find("Error: Another VELDRA took node 1 while its lock file"),
            std::string::npos)
      << dealer->Output();
  EXPECT_EQ(host_.InUse(1), 1) << "the node stays marked for the one that holds it";
  EXPECT_EQ(host_.Handle(1), "BJ\blackjack Dealer");
  ::close(fd);
}

// Two users who may both write into the work directory: the first one's dealer runs when the
// second one puts a lock file of his own, which the first cannot open, under the name and starts
// a dealer. The first ends (exit 1) without logging off, and the second takes the node back as
// a ghost only once the first has ended, then deals; a dealer that the first user starts now is
// refused, for it cannot open the lock file. Needs root, to run the dealers as two users.
TEST_F(NodeClaimTest, ALockFileReplacedByAnotherUsersUnreadableOneEndsTheRunningDealerFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "running dealers as two users needs root";
  constexpr int kFirstUser = 47011;
  constexpr int kSecondUser = 47012;
  // As `uid`, with a umask that lets the other user write the files it makes.
  const auto start_as = [&](int uid) {
    return Start({"/bin/sh", "-c",
                  "umask 000 && exec /usr/bin/setpriv --reuid=$0 --regid=$0 --clear-groups -- "
                  "\"$@\"",
                  std::to_string(uid), VELDRA_BINARY, host_.path()});
  };
  host_.Init(4);
  host_.LogOnUser(1, "Ann");
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(host_.path()))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);

  auto first = start_as(kFirstUser);
  ASSERT_TRUE(first->WaitForOutput("Logging onto KAV as node 2\n", kLimit)) << first->Output();
  ASSERT_TRUE(WaitFor([&] { return host_.InUse(2) == 1; })) << first->Output();

  // The second user's lock file, readable by him alone, put under the name.
  const std::string lock = host_.PathOf("VELDRA.LCK");
  ASSERT_TRUE(std::filesystem::remove(lock));
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, kSecondUser, kSecondUser), 0);
  ::close(fd);
  auto second = start_as(kSecondUser);

  // Whenever the second says that it takes the node back, the first has ended.
  bool first_ended_before = false;
  ASSERT_TRUE(WaitFor([&] {
    if (second->Output().find("taking it back") == std::string::npos) return false;
    first_ended_before = !first->Running();
    return true;
  })) << second->Output()
      << first->Output();
  EXPECT_TRUE(first_ended_before) << first->Output() << second->Output();
  EXPECT_EQ(first->Wait(kLimit), 1) << first->Output();
  EXPECT_NE(first->Output().find("Error: " + lock +
                                 " was replaced by a file that this VELDRA cannot open (access "
                                 "denied), so node 2's lock is no longer seen!"),
            std::string::npos)
      << first->Output();
  EXPECT_TRUE(second->WaitForOutput("Logging onto KAV as node 2\n", kLimit)) << second->Output();

  // The second one deals on the node: it answers a user there.
  ASSERT_TRUE(WaitFor([&] { return host_.ChangeFlag(1) == 1; })) << second->Output();
  host_.Drain(1);
  kav::Message cd;
  cd.type = kav::kPrivate;
  cd.from_node = 1;
  cd.sender = "Ann";
  cd.text = "cd";
  host_.Deliver(2, cd);
  EXPECT_TRUE(WaitFor([&] {
    for (const kav::Message& m : host_.Drain(1))
      if (m.text.find("You have") != std::string::npos) return true;
    return false;
  })) << second->Output();
  // The first user cannot open the lock file now: a dealer of his is refused, whatever node.
  auto third = start_as(kFirstUser);
  EXPECT_EQ(third->Wait(kLimit), 5) << third->Output();
  EXPECT_NE(third->Output().find("Runtime error 5: open of " + lock + " failed (access denied)."),
            std::string::npos)
      << third->Output();
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(kLimit), 0) << second->Output();
  EXPECT_EQ(host_.InUse(2), 0);
}

TEST_F(NodeClaimTest, BotsStartedAtOnceWithoutANodeGetDifferentNodes) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    host_.Init(8);
    std::vector<std::unique_ptr<kav::ChildProcess>> bots;
    for (int i = 0; i < 3; ++i) {
      bots.push_back(Start({KAVSIM_BINARY, "bot", host_.path(), "--name", "Bot" + std::to_string(i),
                            "--seed", std::to_string(i)}));
    }
    std::set<int> nodes;
    for (auto& bot : bots) {
      ASSERT_TRUE(bot->WaitForOutput(
          [](const std::string& log) { return NodeIn(log, kBotNode) != 0; }, kLimit))
          << bot->Output();
      nodes.insert(NodeIn(bot->Output(), kBotNode));
    }
    EXPECT_EQ(nodes, (std::set<int>{1, 2, 3}));
    for (int node : nodes) EXPECT_EQ(host_.Handle(node).rfind("Bot", 0), 0u) << node;
    for (auto& bot : bots) bot->Signal(SIGTERM);
    for (auto& bot : bots) EXPECT_TRUE(bot->Wait(kLimit).has_value());
  }
}

int KillRounds() {
  const char* value = std::getenv("KILL_ROUNDS");
  return value != nullptr ? std::max(1, std::atoi(value)) : 20;
}

// What is wrong with the marked slots of `node`'s files ("" when nothing): every marked slot must
// hold a whole record of the dealer's (a message type, and the dealer's mark at byte 297; its
// FromNode is the receiver's own for a message to one node).
std::string MarkedSlotFault(const kav::HostDir& host, int node) {
  const std::vector<uint8_t> flags = host.ReadFile(kav::FlagFile(node));
  const std::vector<uint8_t> records = host.ReadFile(kav::MessageFile(node));
  for (size_t slot = 0; slot < flags.size(); ++slot) {
    if (flags[slot] != 1) continue;
    const size_t at = slot * kav::kMessageBytes;
    const std::string where = "node " + std::to_string(node) + " slot " + std::to_string(slot);
    if (at + kav::kMessageBytes > records.size()) return where + ": marked, no record";
    const std::vector<uint8_t> raw(
        records.begin() + static_cast<std::ptrdiff_t>(at),
        records.begin() + static_cast<std::ptrdiff_t>(at) + kav::kMessageBytes);
    const kav::Message m = kav::Message::Decode(raw);
    const std::set<int> types{kav::kLogOn,      kav::kLogOff,     kav::kPrivate,
                              kav::kSystemText, kav::kPublicText, kav::kAction};
    if (raw[297] != 1 || types.count(m.type) == 0)
      return where + ": marked, a blank or torn record (type " + std::to_string(m.type) + ")";
  }
  return "";
}

kav::Message Command(int node, const std::string& text) {
  kav::Message m;
  m.type = kav::kPrivate;
  m.from_node = node;
  m.to_node = -1;
  m.sender = "user" + std::to_string(node);
  m.text = text;
  return m;
}

TEST_F(NodeClaimTest, KilledAtAnyMomentItLeavesWholeRecordsAndAPlainStartTakesItsNodeBack) {
  constexpr int kUsers = 6;
  host_.Init(kUsers + 4);
  for (int node = 1; node <= kUsers; ++node) host_.LogOnUser(node, "user" + std::to_string(node));
  std::mt19937 random(20261222);
  const char* const kCommands[] = {"ON",   "HELP", "SCAN", "CD",  "BET 20",
                                   "TURN", "HAND", "HIT",  "STAY"};

  int dealer_node = 0;
  const int rounds = KillRounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto dealer = StartDealer();
    ASSERT_TRUE(dealer->WaitForOutput(
        [](const std::string& log) { return NodeIn(log, kDealerNode) != 0; }, kLimit))
        << dealer->Output();
    const int node = NodeIn(dealer->Output(), kDealerNode);
    if (round == 0) {
      dealer_node = node;
    } else {
      EXPECT_EQ(node, dealer_node) << "a plain start takes the ghost's node";
      EXPECT_NE(dealer->Output().find("Node " + std::to_string(dealer_node) +
                                      " was left in use by a dealer that no longer runs; "
                                      "taking it back."),
                std::string::npos)
          << dealer->Output();
    }
    // Busy: the users keep sending commands whose answers go to one or all of them, and read
    // them, until the dealer is killed at a random moment (its first second on the host is the
    // pause before its screen; the answers come after it). Every twentieth round it is killed
    // in a game: three users join and the kill comes once the first turn is given.
    const bool in_game = round % 20 == 19;
    if (in_game) {
      for (int user = 1; user <= 3; ++user) host_.Deliver(dealer_node, Command(user, "ON"));
    }
    const auto started = std::chrono::steady_clock::now();
    auto kill_at = started + milliseconds(random() % 2500);
    bool dealt = !in_game;
    while (!dealt || std::chrono::steady_clock::now() < kill_at) {
      if (!dealt && dealer->Output().find("'s turn") != std::string::npos) {
        dealt = true;
        kill_at = std::chrono::steady_clock::now() + milliseconds(random() % 3000);
      }
      ASSERT_TRUE(dealt || std::chrono::steady_clock::now() < started + kLimit)
          << "no game was dealt\n"
          << dealer->Output();
      for (int i = 0; i < 3; ++i) {
        const int user = 1 + static_cast<int>(random() % kUsers);
        host_.Deliver(dealer_node, Command(user, kCommands[random() % std::size(kCommands)]));
      }
      for (int n = 1; n <= kUsers; ++n) {
        if (random() % 3 == 0) host_.Drain(n);
      }
      std::this_thread::sleep_for(milliseconds(random() % 5));
    }
    dealer->Signal(SIGKILL);
    ASSERT_EQ(dealer->Wait(kLimit), 128 + SIGKILL);

    for (int n = 1; n <= kUsers; ++n) {
      const std::string fault = MarkedSlotFault(host_, n);
      EXPECT_EQ(fault, "");
      if (!fault.empty()) return;  // one round's fault is enough to see
    }
    EXPECT_EQ(host_.InUse(dealer_node), 1) << "a killed dealer cannot free its node";
    for (int n = 1; n <= kUsers; ++n) host_.Drain(n);
  }

  auto last = StartDealer();
  ASSERT_TRUE(
      last->WaitForOutput("Logging onto KAV as node " + std::to_string(dealer_node) + "\n", kLimit))
      << last->Output();
  last->Signal(SIGTERM);
  EXPECT_EQ(last->Wait(kLimit), 0) << last->Output();
  EXPECT_EQ(host_.InUse(dealer_node), 0);
}

}  // namespace
