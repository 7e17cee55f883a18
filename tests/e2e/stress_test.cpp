// The real dealer under load: 254 users on the host, a few of them playing every turn, all of
// them sending commands, typos, garbage, public lines and abuse at a high rate, while this host
// drains every user's files. Every "/BJ CD" must be answered exactly once, every public "bj cd"
// hinted exactly once, every "/BJ BET" confirmed exactly once and in the order sent, the dealer's
// memory must stay flat and it must log off cleanly.
//
// STRESS_SECONDS sets how long the load lasts (default 8; scripts/stress.sh runs it long).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_files.h"
#include "torn_write.h"

namespace {

// A dealer built with AddressSanitizer keeps freed memory in quarantine: its size says nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

constexpr int kDealer = 255;
constexpr int kUsers = 254;
constexpr int kPlayers = 6;  // nodes 1 to 6 play their turns

// A field of the process's /proc status in kB ("VmRSS"), 0 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

int LoadSeconds() {
  const char* value = std::getenv("STRESS_SECONDS");
  return value != nullptr ? std::max(1, std::atoi(value)) : 8;
}

// The even nodes from 200 on never sit at the table (the odd nodes join at the start): they
// change their bets instead of making noise, and each bet they ask for must be confirmed.
constexpr int kFirstBettor = 200;
bool IsBettor(int node) {
  return node >= kFirstBettor && node % 2 == 0;
}

using kav::BetAnswer;

struct Tally {
  std::array<int, kUsers + 1> cd_sent{};
  std::array<int, kUsers + 1> cd_answered{};
  std::array<int, kUsers + 1> hints_due{};
  std::array<int, kUsers + 1> hints_got{};
  // Per user, the bets asked for and the bets confirmed, each in its order.
  std::array<std::vector<int>, kUsers + 1> bets_sent{};
  std::array<std::vector<int>, kUsers + 1> bets_confirmed{};
};

class StressTest : public ::testing::Test {
 protected:
  StressTest() : host_(dir_.path()) {
    host_.Init(kDealer);
    for (int node = 1; node <= kUsers; ++node) {
      host_.LogOnUser(node, "user" + std::to_string(node), node % 3 == 0);
    }
  }

  void Send(int type, int node, const std::string& text, int to = -1) {
    kav::Message m;
    m.type = type;
    m.from_node = node;
    m.to_node = to;
    m.sender = "user" + std::to_string(node);
    m.text = text;
    host_.Deliver(kDealer, m);
  }

  // Shows every user what waits for them; players answer their turns.
  int DrainUsers() {
    std::vector<uint8_t> changes = host_.ReadFile("CHGIDX.TCH");
    int shown = 0;
    for (int node = 1; node <= kUsers; ++node) {
      if (changes[static_cast<size_t>(node)] != 1) continue;
      for (const kav::Message& m : host_.Drain(node)) {
        ++shown;
        if (m.text.find("^A^nYou have ^A^p") == 0) ++tally_.cd_answered[static_cast<size_t>(node)];
        if (const int bet = BetAnswer(m.text); bet >= 0 && IsBettor(node)) {
          tally_.bets_confirmed[static_cast<size_t>(node)].push_back(bet);
        }
        if (m.type == kav::kPrivate && m.text.find("You missed a") == 0) {
          ++tally_.hints_got[static_cast<size_t>(node)];
        }
        if (node <= kPlayers && m.text.find("your turn in ^A^pblackjack") != std::string::npos) {
          Send(kav::kPrivate, node, random_() % 3 == 0 ? "hit" : "stay");
        }
      }
    }
    return shown;
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  Tally tally_;
  std::mt19937 random_{20261222};
};

TEST_F(StressTest, EveryCommandIsAnsweredOnceAndMemoryStaysFlat) {
  kav::ChildProcess dealer({VELDRA_BINARY, dir_.path(), std::to_string(kDealer)},
                           dir_.path() + "dealer.log");
  const auto started = std::chrono::steady_clock::now();
  while (!host_.FindDealer() &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(host_.FindDealer()) << dealer.Output();
  for (int node = 1; node <= kUsers; node += 2) Send(kav::kPrivate, node, "on");

  const std::vector<std::string> noise = {
      "hit",   "stay",  "STYA",   "hand", "turn",    "scan",  "bet 20", "bte", "xyzzy", "",
      "d d 2", "split", "insure", "help", "bet $ff", "hit 9", "double", "off", "on"};
  const auto load_end = std::chrono::steady_clock::now() + std::chrono::seconds(LoadSeconds());
  long memory_at_start = 0;
  int sent = 0;
  while (std::chrono::steady_clock::now() < load_end) {
    const int node = static_cast<int>(random_() % kUsers) + 1;
    const auto u = static_cast<size_t>(node);
    switch (random_() % 8) {
      case 0:
      case 1:
        Send(kav::kPrivate, node, random_() % 2 ? "cd" : "$");
        ++tally_.cd_sent[u];
        break;
      case 2:
        Send(kav::kPublicText, node, "bj cd");
        ++tally_.hints_due[u];
        break;
      case 3:
        Send(kav::kPublicText, node, "hello everybody");
        break;
      case 4:
        Send(kav::kAction, node, "user" + std::to_string(node) + " just poked Blackjack Dealer",
             random_() % 2 ? kDealer : 1);
        break;
      default:
        if (IsBettor(node)) {
          const int bet = 10 + static_cast<int>(tally_.bets_sent[u].size() % 91);
          Send(kav::kPrivate, node, "bet " + std::to_string(bet));
          tally_.bets_sent[u].push_back(bet);
        } else if (node > kPlayers) {
          Send(kav::kPrivate, node, noise[random_() % noise.size()]);
        }
        break;
    }
    ++sent;
    DrainUsers();
    if (memory_at_start == 0 && sent == 2000) memory_at_start = StatusKb(dealer.pid(), "VmRSS");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  // Let the dealer catch up: the answers stop once everything is handled (a dealer's play pauses
  // for a few seconds, so wait for a long quiet spell).
  auto last_seen = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last_seen < std::chrono::seconds(12)) {
    if (DrainUsers() > 0) last_seen = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long memory_at_end = StatusKb(dealer.pid(), "VmRSS");

  long unanswered = 0;
  long doubled = 0;
  long out_of_order = 0;
  long bets = 0;
  for (int node = 1; node <= kUsers; ++node) {
    const auto u = static_cast<size_t>(node);
    EXPECT_EQ(tally_.cd_answered[u], tally_.cd_sent[u]) << "CD answers to node " << node;
    EXPECT_EQ(tally_.hints_got[u], tally_.hints_due[u]) << "hints to node " << node;
    // Every bet confirmed once, in the order asked.
    EXPECT_EQ(tally_.bets_confirmed[u], tally_.bets_sent[u]) << "bets of node " << node;
    const auto answered = [](int got, int due) { return got < due ? due - got : 0; };
    unanswered += answered(tally_.cd_answered[u], tally_.cd_sent[u]) +
                  answered(tally_.hints_got[u], tally_.hints_due[u]) +
                  answered(static_cast<int>(tally_.bets_confirmed[u].size()),
                           static_cast<int>(tally_.bets_sent[u].size()));
    doubled += answered(tally_.cd_sent[u], tally_.cd_answered[u]) +
               answered(tally_.hints_due[u], tally_.hints_got[u]) +
               answered(static_cast<int>(tally_.bets_sent[u].size()),
                        static_cast<int>(tally_.bets_confirmed[u].size()));
    if (tally_.bets_confirmed[u].size() == tally_.bets_sent[u].size() &&
        tally_.bets_confirmed[u] != tally_.bets_sent[u]) {
      ++out_of_order;
    }
    bets += static_cast<long>(tally_.bets_sent[u].size());
  }
  if (kMemoryIsMeasurable && memory_at_start > 0) {
    EXPECT_LT(memory_at_end, memory_at_start + 2048) << "resident kB at start " << memory_at_start;
  }

  dealer.Signal(SIGTERM);
  EXPECT_EQ(dealer.Wait(std::chrono::seconds(30)), 0) << dealer.Output();
  EXPECT_EQ(host_.InUse(kDealer), 0);
  RecordProperty("messages_sent", sent);
  RecordProperty("bets_checked_in_order", static_cast<int>(bets));
  RecordProperty("unanswered", static_cast<int>(unanswered));
  RecordProperty("doubled", static_cast<int>(doubled));
  RecordProperty("users_out_of_order", static_cast<int>(out_of_order));
  RecordProperty("resident_kb_at_start", static_cast<int>(memory_at_start));
  RecordProperty("resident_kb_at_end", static_cast<int>(memory_at_end));
}

// A host that marks each slot first and writes the record in two parts: four users change their
// bets in fast bursts.
class TornWriteTest : public ::testing::Test {
 protected:
  TornWriteTest() : host_(dir_.path()) {
    host_.Init(kNodes);
    for (int node : kUsers) host_.LogOnUser(node, "user" + std::to_string(node));
  }
  void SetUp() override {
    dealer_ = std::make_unique<kav::ChildProcess>(
        std::vector<std::string>{VELDRA_BINARY, dir_.path(), std::to_string(kNodes)},
        dir_.path() + "dealer.log");
    const auto started = std::chrono::steady_clock::now();
    while (!host_.FindDealer() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(host_.FindDealer()) << dealer_->Output();
  }
  void TearDown() override {
    dealer_->Signal(SIGTERM);
    EXPECT_EQ(dealer_->Wait(std::chrono::seconds(30)), 0) << dealer_->Output();
  }

  static constexpr int kNodes = 8;
  inline static const std::vector<int> kUsers = {1, 2, 3, 4};
  kav::TempDir dir_;
  kav::HostDir host_;
  std::unique_ptr<kav::ChildProcess> dealer_;
};

// Pauses inside each record of up to half the settle time: every bet is confirmed once, in the
// order it was asked.
TEST_F(TornWriteTest, RecordsFinishedWithinTheSettleTimeAreEachTakenWholeOnceInOrder) {
  for (const auto pause :
       {std::chrono::microseconds(500), std::chrono::microseconds(kav::kDealerSettle) / 2}) {
    SCOPED_TRACE(pause.count());
    kav::ExpectEveryBetOnceInOrder(
        host_, kav::SplitBurst(host_, kNodes, kUsers, pause, std::chrono::seconds(2)));
  }
  EXPECT_EQ(dealer_->Output().find("no whole record"), std::string::npos) << dealer_->Output();
}

// A record that the host leaves half written for longer than the settle time is taken as its two
// reads agreed on it: the first half, whose text asks for a bet of 10 where the whole record would
// have asked for 100. The dealer goes on answering.
TEST_F(TornWriteTest, ARecordLeftHalfWrittenPastTheSettleTimeIsTakenAsItStands) {
  EXPECT_EQ(kav::BetCutInHalf(host_, kNodes, 1, std::chrono::seconds(30)), (std::vector<int>{10}));
}

// A slow host marks a slot of the dealer's and raises its change flag, but writes the record only
// 0.4 s later, long after a pass's wait has run out, and raises no flag again: the dealer keeps
// the slot marked, looks at it again on its own and answers the command, dropping nothing.
TEST(SlowHostTest, ARecordWrittenLongAfterItsMarkIsStillAnswered) {
  kav::TempDir dir;
  kav::HostDir host(dir.path());
  constexpr int kNodes = 8;
  host.Init(kNodes);
  host.LogOnUser(1, "user1");
  kav::ChildProcess dealer({VELDRA_BINARY, dir.path(), "8"}, dir.path() + "dealer.log");
  auto wait_for = [](const std::function<bool()>& done) {
    const auto started = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return host.FindDealer().has_value(); })) << dealer.Output();
  host.Drain(1);

  const std::vector<uint8_t> flags = host.ReadFile(kav::FlagFile(8));
  const size_t slot = flags.size();  // a new slot behind the end
  std::vector<uint8_t> marked = flags;
  marked.push_back(1);
  host.WriteFile(kav::FlagFile(8), marked);
  std::vector<uint8_t> changes = host.ReadFile("CHGIDX.TCH");
  changes[8] = 1;
  host.WriteFile("CHGIDX.TCH", changes);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  kav::Message cd;
  cd.type = kav::kPrivate;
  cd.from_node = 1;
  cd.sender = "user1";
  cd.text = "cd";
  std::vector<uint8_t> records = host.ReadFile(kav::MessageFile(8));
  records.resize(slot * kav::kMessageBytes, 0);
  const std::vector<uint8_t> record = cd.Encode();
  records.insert(records.end(), record.begin(), record.end());
  host.WriteFile(kav::MessageFile(8), records);

  EXPECT_TRUE(wait_for([&] {
    for (const kav::Message& m : host.Drain(1)) {
      if (m.text.find("You have") != std::string::npos) return true;
    }
    return false;
  })) << dealer.Output();
  EXPECT_EQ(host.ReadFile(kav::FlagFile(8)).at(slot), 0);
  dealer.Signal(SIGTERM);
  EXPECT_EQ(dealer.Wait(std::chrono::seconds(30)), 0) << dealer.Output();
  EXPECT_EQ(dealer.Output().find("no whole record"), std::string::npos) << dealer.Output();
}

}  // namespace
