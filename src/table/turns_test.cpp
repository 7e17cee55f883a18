/*
 * Plays out the end of a turn at a small table and checks the seat, the balance, the mail of each
 * node, the console and the seconds counter. The fixture sets a game in progress with the turn at
 * node 3 and node 7 still to come; tests add a waiting player at node 5 who must be skipped but
 * reads what the table is told. The timer tests build on the same set-up, and the last one goes on
 * through the dealer's play to show that a removed player is not settled again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_game.h"
#include "table/play.h"

namespace table {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kTurnNotice = "^A^mIt is your turn in ^A^pblackjack^A^m!";

// Ann and Bob both stand on 18, so by default nobody busts. A player seated without a call to
// Hands waits for the next game.
class AdvanceTurnTest : public testing::GameTest {
 protected:
  void SetUp() override {
    Seat(3, "Ann", true);
    Seat(7, "Bob");
    Hands(3, {"TS8D"});
    Hands(7, {"9C9H"});
    state().current_turn = 3;
    state().game_in_progress = true;
    // Not zero, so that the restart of the count can be seen.
    state().seconds_counter = 44;
  }
};

TEST_F(AdvanceTurnTest, PassesTheTurnUpwardsAndThenToTheDealer) {
  Seat(5, "Cid");  // joined during the game: skipped
  AdvanceTurn(game());

  EXPECT_EQ(state().current_turn, 7);
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(ConsoleLines(), Strings{"It is Bob's turn in blackjack."});
  EXPECT_TRUE(Texts(3).empty());
  EXPECT_TRUE(Texts(5).empty());
  const std::vector<kav::Message> received = Received(7);
  ASSERT_EQ(received.size(), 1u);
  // The turn notice comes from the dealer's own node, unlike what SendToNode writes.
  std::vector<uint8_t> expected(309, 0);
  expected[2] = 9;     // MsgSystemText
  expected[4] = 24;    // FromNode: the dealer's node
  expected[6] = 0xFF;  // ToNode: -1
  expected[7] = 0xFF;
  std::memcpy(&expected[41], kTurnNotice, std::strlen(kTurnNotice));
  expected[297] = 1;
  // The whole record is compared, so each byte not set above has to be zero.
  EXPECT_EQ(received[0].raw, expected);

  state().seconds_counter = 12;
  // Ann still plays at node 3, but the search only goes upwards from 7, so the turn falls to the
  // dealer at -1.
  AdvanceTurn(game());
  EXPECT_EQ(state().current_turn, -1);
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(ConsoleLines(), Strings{"It is the Dealer's turn in blackjack."});
  // Reading a node's mail takes it out, so these see only what the second call sent.
  EXPECT_TRUE(Texts(3).empty());
  EXPECT_TRUE(Texts(5).empty());
  EXPECT_TRUE(Texts(7).empty());
  EXPECT_EQ(state().seats[3].status, SeatStatus::kPlaying);
  EXPECT_EQ(state().seats[7].status, SeatStatus::kPlaying);
}

TEST_F(AdvanceTurnTest, AllHandsBustedInsuredLosesHalfTheBetNamingHerOrHisBet) {
  struct Case {
    bool female;
    const char* whose;
  };
  // Both rounds seat Ann and set her fields anew, because the first leaves her waiting and the
  // turn at 7.
  for (const Case& c : {Case{true, "her"}, Case{false, "his"}}) {
    SCOPED_TRACE(c.whose);
    Seat(3, "Ann", c.female);
    Seat(5, "Cid");  // waiting for the next game: reads along
    Hands(3, {"KSQH5D"});
    state().current_turn = 3;
    state().seats[3].insured = 1;
    state().seats[3].bet = 15;
    state().seats[3].balance = 1000;
    ClearMail();

    AdvanceTurn(game());

    EXPECT_EQ(state().seats[3].status, SeatStatus::kWaiting);
    // Half of 15 rounded up is 8, and 1000 - 8 = 992. The busted hand (25) costs nothing here, as
    // it was charged when it busted.
    EXPECT_EQ(state().seats[3].balance, 992);
    EXPECT_EQ(Texts(3),
              Strings{"^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p8 ^A^nCyberdollars!"});
    const std::string others = std::string("^A^pAnn^I^n loses ^A^n") + c.whose +
                               " insurance bet of ^A^p8 ^A^nCyberdollars!";
    EXPECT_EQ(Texts(7), (Strings{others, kTurnNotice}));
    EXPECT_EQ(Texts(5), Strings{others});
    EXPECT_EQ(state().current_turn, 7);
  }
}

TEST_F(AdvanceTurnTest, EndOfTurnAccountingCases) {
  struct Case {
    const char* name;
    SeatStatus status;
    std::vector<std::string> hands;
    bool insured;
    SeatStatus status_after;
    int32_t balance_after;
  };
  // After the reset the bet is 10, so a lost insurance bet costs 5 and is taken once, not once per
  // busted hand: 1000 becomes 995.
  const Case cases[] = {
      {"all busted, not insured",
       SeatStatus::kPlaying,
       {"KSQH5D"},
       false,
       SeatStatus::kWaiting,
       1000},
      {"two hands, one busted",
       SeatStatus::kPlaying,
       {"KSQH5D", "9S8D"},
       true,
       SeatStatus::kPlaying,
       1000},
      {"two hands, both busted",
       SeatStatus::kPlaying,
       {"KSQH5D", "9S8D7C"},
       true,
       SeatStatus::kWaiting,
       995},
      {"standing hand", SeatStatus::kPlaying, {"TS8D"}, true, SeatStatus::kPlaying, 1000},
      {"already thrown out",
       SeatStatus::kNotAtTable,
       {"KSQH5D"},
       true,
       SeatStatus::kNotAtTable,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset takes every seat off the table but leaves current_turn alone, so Bob's seat and
    // the turn are both set again for each case.
    ResetTable(state());
    state().seats[7].status = SeatStatus::kPlaying;
    state().seats[3].hand_count = static_cast<uint8_t>(c.hands.size());
    for (size_t h = 0; h < c.hands.size(); ++h) state().seats[3].hands[h + 1].cards = c.hands[h];
    state().seats[3].status = c.status;
    state().seats[3].insured = c.insured;
    state().current_turn = 3;
    ClearMail();

    AdvanceTurn(game());

    EXPECT_EQ(state().seats[3].status, c.status_after);
    EXPECT_EQ(state().seats[3].balance, c.balance_after);
    // Ann is told something only when money moved.
    EXPECT_EQ(Texts(3).size(), c.balance_after == 1000 ? 0u : 1u);
    EXPECT_EQ(state().seats[3].insured, c.insured);  // kept until the end of the game
    EXPECT_EQ(state().current_turn, 7);
  }
}

TEST(InsuranceAmountTest, HalfTheBetRoundedUp) {
  EXPECT_EQ(InsuranceAmount(10), 5);
  EXPECT_EQ(InsuranceAmount(11), 6);
  EXPECT_EQ(InsuranceAmount(15), 8);
  EXPECT_EQ(InsuranceAmount(100), 50);
}

class TurnTimersTest : public AdvanceTurnTest {};

TEST_F(TurnTimersTest, ReminderRingsTheBellAndWaitsOneSecond) {
  state().seconds_counter = 60;
  TurnReminder(game());
  EXPECT_EQ(Texts(3), Strings{"\a^I^nIt is still your turn in ^I^pblackjack^A^n!"});
  EXPECT_TRUE(Texts(7).empty());
  EXPECT_EQ(pacer_.waits, 1);
  // The wait moves the count from 60 to 61; the reminder itself does not restart it, so the time
  // towards being thrown out keeps running.
  EXPECT_EQ(state().seconds_counter, 61);
  EXPECT_EQ(state().current_turn, 3);
}

// Hand 1 has a stake of 2 and hand 2 a stake of 1, three bets of 20 in all, yet only 20 is taken:
// 1000 becomes 980. The insurance bet of 10 is not charged either.
TEST_F(TurnTimersTest, TimeOutTakesOneBetOnlyAndLeavesTheTable) {
  Seat(5, "Cid");
  Hands(3, {"8S8D3C", "8HKS"});  // hand 1 doubled and standing, hand 2 standing
  state().seats[3].hands[1].stake = 2;
  state().seats[3].hands[1].done = 1;
  state().seats[3].bet = 20;
  state().seats[3].insured = 1;
  state().seconds_counter = 125;

  TurnTimedOut(game());

  EXPECT_EQ(
      Texts(3),
      Strings{"\a^I^nYou have been thrown out of the ^I^pblackjack^I^n game for taking too long!"});
  const std::string others =
      "^A^nThe ^A^pBlackjack dealer^A^n has thrown ^A^pAnn^A^n out of the game for taking too "
      "long!";
  EXPECT_EQ(Texts(7), (Strings{others, kTurnNotice}));
  EXPECT_EQ(Texts(5), Strings{others});
  EXPECT_EQ(state().seats[3].status, SeatStatus::kNotAtTable);
  EXPECT_EQ(state().seats[3].balance, 980);
  EXPECT_EQ(pacer_.waits, 1);
  EXPECT_EQ(state().current_turn, 7);
  // The wait comes before the turn moves on, so Bob starts with a count of zero.
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(ConsoleLines(), Strings{"It is Bob's turn in blackjack."});

  // Nothing more is charged or paid for his hands and insurance when the game is settled.
  AdvanceTurn(game());
  state().dealer_hand = "ASKD";  // a dealer blackjack would pay his insurance
  DealerPlays(game());
  EXPECT_EQ(state().seats[3].balance, 980);
  EXPECT_TRUE(Texts(3).empty());
}

}  // namespace
}  // namespace table
