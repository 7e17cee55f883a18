// Test support for the table and the commands: a Game on a temporary work directory, with
// scripted cards, a pacer that only counts, and a console that records its lines.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host_files.h"
#include "platform/console.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"
#include "table/game.h"
#include "table/table_state.h"

namespace table::testing {

using platform::RecordingConsole;
using platform::ThrowFatal;

// Draws what the test queued, then a fixed-seed sequence.
class ScriptedRandom final : public Random {
 public:
  int Uniform(int low, int high) override {
    if (!queued_.empty()) {
      int value = queued_.front();
      queued_.pop_front();
      EXPECT_GE(value, low) << "scripted draw out of range";
      EXPECT_LE(value, high) << "scripted draw out of range";
      return value;
    }
    return std::uniform_int_distribution<int>(low, high)(engine_);
  }
  void Queue(std::initializer_list<int> values) { queued_.insert(queued_.end(), values); }
  // Queues the draws that deal these cards ("AS KH 7D"), each from the next deck in turn
  // (1, 2, ..., 6, 1, ...), so that a card can repeat within a test as long as it does not fall
  // on the same deck twice since the shoe was last emptied.
  void QueueCards(std::string_view cards) {
    for (size_t i = 0; i + 1 < cards.size(); i += 3) {
      int rank = static_cast<int>(std::string_view(kRankLetters).find(cards[i])) + 1;
      int suit = static_cast<int>(std::string_view(kSuitLetters).find(cards[i + 1])) + 1;
      EXPECT_GT(rank, 0) << cards;
      EXPECT_GT(suit, 0) << cards;
      queued_.push_back(next_deck_);
      queued_.push_back(rank);
      queued_.push_back(suit);
      next_deck_ = next_deck_ % kDecks + 1;
    }
  }
  bool Exhausted() const { return queued_.empty(); }

 private:
  std::deque<int> queued_;
  int next_deck_ = 1;
  std::mt19937 engine_{12345};
};

// A work directory with kHostNodes nodes; the dealer is on kDealerNode.
class GameTest : public ::testing::Test {
 protected:
  static constexpr int kHostNodes = 24;
  static constexpr int kDealerNode = 24;

  GameTest()
      : host_(dir_.path()),
        files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal),
        game_(NewGame({dir_.path(), kDealerNode, &files_, &console_}, random_)),
        pacer_(game_->table) {
    host_.Init(kHostNodes);
    host_.LogOnUser(kDealerNode, "BJ\blackjack Dealer");
    game_->pacer = &pacer_;
  }

  Game& game() { return *game_; }
  TableState& state() { return game_->table; }

  // A user logs on to the host at `node`.
  void User(int node, const std::string& name, bool female = false) {
    host_.LogOnUser(node, name, female);
  }
  // The user on `node` sits at the table, waiting for the next deal.
  void Seat(int node, const std::string& name, bool female = false) {
    User(node, name, female);
    state().SeatOf(node).status = SeatStatus::kWaiting;
  }
  // The node is in the current game holding these hands ("KS9D", "8C8H"): playing, hand_count
  // the number of hands, each at stake 1 and not done.
  void Hands(int node, std::initializer_list<std::string_view> hands) {
    table::Seat& seat = state().SeatOf(node);
    seat.status = SeatStatus::kPlaying;
    size_t h = 0;
    for (std::string_view cards : hands) seat.hands[++h].cards = cards;
    seat.hand_count = static_cast<uint8_t>(h);
  }
  void Cards(std::string_view cards) { random_.QueueCards(cards); }

  // What reached `node` since the last call, as the host would show it, in slot order.
  std::vector<kav::Message> Received(int node) { return host_.Drain(node); }
  std::vector<std::string> Texts(int node) {
    std::vector<std::string> texts;
    for (const kav::Message& m : host_.Drain(node)) texts.push_back(m.text);
    return texts;
  }
  // Forgets everything delivered so far to every node.
  void ClearMail() {
    for (int node = 1; node <= kHostNodes; ++node) host_.Drain(node);
  }
  std::vector<std::string> ConsoleLines() { return std::exchange(console_.lines, {}); }

  kav::TempDir dir_;
  kav::HostDir host_;
  platform::Files files_;
  RecordingConsole console_;
  ScriptedRandom random_;
  std::unique_ptr<Game> game_;
  CountingPacer pacer_;
};

}  // namespace table::testing
