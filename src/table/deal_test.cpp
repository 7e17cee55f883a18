/*
 * Runs StartGame on scripted cards and checks the texts of each node, the console lines and the
 * table state it leaves. The cards are given in the order they are drawn: two for the dealer, then
 * two for each player by rising node. A random source that counts waiting messages at each draw
 * shows how the announcement and the deal interleave, which the finished texts of one node cannot
 * show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_game.h"
#include "table/play.h"

namespace table {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kAnnounce = "^A^nA new ^A^pblackjack ^A^ngame has begun!";
constexpr const char* kYourTurn = "^A^nIt is your turn in ^A^pblackjack^A^n!";
constexpr const char* kInsuranceAdvice =
    "^A^nDealer has possible blackjack, you may want to make an insurance bet.";

class StartGameTest : public testing::GameTest {};

TEST_F(StartGameTest, NobodyAtTheTable) {
  User(3, "Ann");  // on the host, not at the table
  // Starts away from zero, so that the 0 checked below proves the restart even without players.
  state().seconds_counter = 20;
  state().current_turn = -1;
  Cards("7H 8C");
  StartGame(game());

  EXPECT_EQ(ConsoleLines(), (Strings{"Starting a new blackjack game", "No players."}));
  EXPECT_TRUE(Texts(3).empty());
  EXPECT_EQ(state().dealer_hand, "7H8C");
  // Each drawn card is noted in the shoe: here the script's two cards land in entries 1 and 2, and
  // the other decks stay empty.
  EXPECT_EQ(state().shoe[1], "7H");
  EXPECT_EQ(state().shoe[2], "8C");
  for (size_t d = 3; d <= kDecks; ++d) EXPECT_TRUE(state().shoe[d].empty());
  EXPECT_TRUE(random_.Exhausted());
  EXPECT_FALSE(state().game_in_progress);
  EXPECT_EQ(state().current_turn, -1);
  EXPECT_EQ(state().seconds_counter, 0);
}

// Notes, at every draw, how many messages each of three nodes holds, to show the order of the
// announcement and the deal across nodes.
class WatchingRandom final : public Random {
 public:
  WatchingRandom(Random& inner, kav::HostDir& host) : inner_(inner), host_(host) {}
  int Uniform(int low, int high) override {
    // Counted before the draw is passed on, so an entry shows what had been sent when that draw
    // was asked for.
    pending.push_back({host_.Pending(1).size(), host_.Pending(4).size(), host_.Pending(9).size()});
    return inner_.Uniform(low, high);
  }
  std::vector<std::vector<size_t>> pending;

 private:
  Random& inner_;
  kav::HostDir& host_;
};

TEST_F(StartGameTest, PlayersOnOneFourAndNine) {
  Seat(1, "Ann", true);
  Seat(4, "Bob");
  Seat(9, "Cid");
  User(5, "Dot");  // on the host, not at the table
  state().seconds_counter = 20;
  Cards("KS 3S 4H 5H 6D 7D 8C 9C");
  WatchingRandom watching(random_, host_);
  game().random = &watching;
  StartGame(game());

  // Every draw of the dealer's cards and of node 1's first card comes before anybody is dealt
  // (three draws a card); when node 1's first card is drawn, all three hold the announcement.
  ASSERT_EQ(watching.pending.size(), 24u);
  EXPECT_EQ(watching.pending[0], (std::vector<size_t>{0, 0, 0}));
  // Draws 0 to 5 are the dealer's two cards, so entry 6 opens node 1's first card. The 2 messages
  // are the blank line and the announcement.
  EXPECT_EQ(watching.pending[6], (std::vector<size_t>{2, 2, 2}));
  // Four cards are out after 12 draws. Node 1 has also been shown the dealer's card and its own
  // two, which makes 4, before node 4 gets a card.
  EXPECT_EQ(watching.pending[12], (std::vector<size_t>{4, 2, 2}));  // node 4 after node 1

  EXPECT_EQ(state().dealer_hand, "KS3S");
  EXPECT_EQ(state().seats[1].hands[1].cards, "4H5H");
  EXPECT_EQ(state().seats[4].hands[1].cards, "6D7D");
  EXPECT_EQ(state().seats[9].hands[1].cards, "8C9C");
  // The dealer holds KS3S, worth 13, but the players see a blank second card and the 10 of the
  // king alone.
  const std::string dealer_line = "^A^nDealer's cards: ^H^aKS^A^k ^H^a  ^A^n  (^A^p10^A^n)";
  EXPECT_EQ(Texts(1),
            (Strings{"", kAnnounce, dealer_line,
                     "^A^nYour cards:     ^H^e4H^A^k ^H^e5H^A^k  ^A^n(^A^p9^A^n)", kYourTurn}));
  EXPECT_EQ(Texts(4), (Strings{"", kAnnounce, dealer_line,
                               "^A^nYour cards:     ^H^e6D^A^k ^H^e7D^A^k  ^A^n(^A^p13^A^n)"}));
  EXPECT_EQ(Texts(9), (Strings{"", kAnnounce, dealer_line,
                               "^A^nYour cards:     ^H^a8C^A^k ^H^a9C^A^k  ^A^n(^A^p17^A^n)"}));
  EXPECT_TRUE(Texts(5).empty());
  EXPECT_EQ(ConsoleLines(),
            (Strings{"Starting a new blackjack game", "It is Ann's turn in blackjack."}));

  for (size_t n : {size_t{1}, size_t{4}, size_t{9}}) {
    EXPECT_EQ(state().seats[n].status, SeatStatus::kPlaying) << n;
    EXPECT_EQ(state().seats[n].hand_count, 1) << n;
  }
  EXPECT_EQ(state().seats[5].status, SeatStatus::kNotAtTable);
  EXPECT_TRUE(state().game_in_progress);
  EXPECT_EQ(state().current_turn, 1);
  EXPECT_EQ(state().seconds_counter, 0);
}

TEST_F(StartGameTest, AceUpAdvisesInsuranceRightAfterEachPlayersCards) {
  Seat(2, "Ann");
  Seat(3, "Bob");
  Cards("AD KD TH 9S 2C 2H");
  StartGame(game());

  // AD KD is a blackjack already, yet the line counts only the ace as 11, so the advice that
  // follows does not tell whether the insurance will win.
  const std::string dealer_line = "^A^nDealer's cards: ^H^eAD^A^k ^H^a  ^A^n  (^A^p11^A^n)";
  EXPECT_EQ(Texts(2), (Strings{"", kAnnounce, dealer_line,
                               "^A^nYour cards:     ^H^eTH^A^k ^H^a9S^A^k  ^A^n(^A^p19^A^n)",
                               kInsuranceAdvice, kYourTurn}));
  EXPECT_EQ(Texts(3), (Strings{"", kAnnounce, dealer_line,
                               "^A^nYour cards:     ^H^a2C^A^k ^H^e2H^A^k  ^A^n(^A^p4^A^n)",
                               kInsuranceAdvice}));
  EXPECT_EQ(state().current_turn, 2);
}

}  // namespace
}  // namespace table
