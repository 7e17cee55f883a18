/*
 * Checks how the turn passes from player to player and on to the dealer, what is charged when a
 * turn ends, and what the reminder and the timeout do. Each test sets up seats and hands, makes
 * one or two calls and then compares the state, the console lines and the texts that each node
 * received. Reading console lines or texts also uses them up, so a later check sees only what came
 * since.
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

// Ann at node 3 has the turn and Bob at node 7 comes next, each with a standing 18. The seconds
// count starts at 44 so that a restart to 0 can be seen.
class AdvanceTurnTest : public testing::GameTest {
 protected:
  void SetUp() override {
    Seat(3, "Ann", true);
    Seat(7, "Bob");
    Hands(3, {"TS8D"});
    Hands(7, {"9C9H"});
    state().current_turn = 3;
    state().game_in_progress = true;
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
  EXPECT_EQ(received[0].raw, expected);
  const hostlink::MessageRecord& record = state().dealer_message;
  EXPECT_EQ(record.type, 9);
  EXPECT_EQ(record.from_node, 24);
  EXPECT_EQ(record.to_node, -1);
  EXPECT_EQ(record.reserved3, 1);
  EXPECT_EQ(hostlink::ZeroTerminatedToText(record.text), kTurnNotice);
  EXPECT_EQ(hostlink::ZeroTerminatedToText(record.sender_name), "");

  // Set away from 0 again, to show that passing the turn to the dealer restarts the count as well.
  state().seconds_counter = 12;
  AdvanceTurn(game());
  EXPECT_EQ(state().current_turn, -1);
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(ConsoleLines(), Strings{"It is the Dealer's turn in blackjack."});
  EXPECT_TRUE(Texts(3).empty());
  EXPECT_TRUE(Texts(5).empty());
  EXPECT_TRUE(Texts(7).empty());
  // Neither 18 is busted, so both stay in the game for the settlement.
  EXPECT_EQ(state().player_status[3], kPlaying);
  EXPECT_EQ(state().player_status[7], kPlaying);
}

TEST_F(AdvanceTurnTest, AllHandsBustedInsuredLosesHalfTheBetNamingHerOrHisBet) {
  struct Case {
    bool female;
    const char* whose;
  };
  for (const Case& c : {Case{true, "her"}, Case{false, "his"}}) {
    SCOPED_TRACE(c.whose);
    // The round before left node 3 waiting with a busted hand, so the seat and the hand are set up
    // anew.
    Seat(3, "Ann", c.female);
    Seat(5, "Cid");  // waiting for the next game: reads along
    Hands(3, {"KSQH5D"});
    state().current_turn = 3;
    state().insured[3] = 1;
    state().bet[3] = 15;
    state().balance[3] = 1000;
    ClearMail();

    AdvanceTurn(game());

    EXPECT_EQ(state().player_status[3], kWaiting);
    // Half of 15 is rounded up to 8, and 1000 - 8 = 992. The bet for the busted hand is not taken
    // here.
    EXPECT_EQ(state().balance[3], 992);
    EXPECT_EQ(Texts(3),
              Strings{"^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p8 ^A^nCyberdollars!"});
    const std::string others = std::string("^A^pAnn^I^n loses ^A^n") + c.whose +
                               " insurance bet of ^A^p8 ^A^nCyberdollars!";
    // The loss is told before the next turn is announced, so Bob reads the two texts in this
    // order.
    EXPECT_EQ(Texts(7), (Strings{others, kTurnNotice}));
    EXPECT_EQ(Texts(5), Strings{others});
    EXPECT_EQ(state().current_turn, 7);
  }
}

// Insurance falls due only when every hand is busted and the player is still at the table. With
// the reset bet of 10 that costs 5, hence 995 for the hands of 25 and 24; one hand left at 17 puts
// it off.
TEST_F(AdvanceTurnTest, EndOfTurnAccountingCases) {
  struct Case {
    const char* name;
    uint8_t status;
    std::vector<std::string> hands;
    uint8_t insured;
    uint8_t status_after;
    int32_t balance_after;
  };
  const Case cases[] = {
      {"all busted, not insured", kPlaying, {"KSQH5D"}, 0, kWaiting, 1000},
      {"two hands, one busted", kPlaying, {"KSQH5D", "9S8D"}, 1, kPlaying, 1000},
      {"two hands, both busted", kPlaying, {"KSQH5D", "9S8D7C"}, 1, kWaiting, 995},
      {"standing hand", kPlaying, {"TS8D"}, 1, kPlaying, 1000},
      {"already thrown out", kNotAtTable, {"KSQH5D"}, 1, kNotAtTable, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset also clears the seats made by SetUp, so node 7 has to be marked as playing again
    // to receive the turn.
    ResetTable(state());
    state().player_status[7] = kPlaying;
    state().hand_count[3] = static_cast<uint8_t>(c.hands.size());
    for (size_t h = 0; h < c.hands.size(); ++h) state().hands[3][h + 1] = c.hands[h];
    state().player_status[3] = c.status;
    state().insured[3] = c.insured;
    state().current_turn = 3;
    ClearMail();

    AdvanceTurn(game());

    EXPECT_EQ(state().player_status[3], c.status_after);
    EXPECT_EQ(state().balance[3], c.balance_after);
    // A text is sent exactly when money is taken.
    EXPECT_EQ(Texts(3).size(), c.balance_after == 1000 ? 0u : 1u);
    EXPECT_EQ(state().insured[3], c.insured);  // kept until the end of the game
    EXPECT_EQ(state().current_turn, 7);
  }
}

// An odd bet rounds up: 11 gives 6, not 5.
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
  // The one second waited is counted on from 60, so a reminder does not give the player a fresh
  // count.
  EXPECT_EQ(state().seconds_counter, 61);
  EXPECT_EQ(state().current_turn, 3);
}

// The doubled stake, the second hand and the insurance add nothing to the charge: 1000 - 20 = 980.
TEST_F(TurnTimersTest, TimeOutTakesOneBetOnlyAndLeavesTheTable) {
  Seat(5, "Cid");
  Hands(3, {"8S8D3C", "8HKS"});  // hand 1 doubled and standing, hand 2 standing
  state().hand_stake[3][1] = 2;
  state().hand_done[3][1] = 1;
  state().bet[3] = 20;
  state().insured[3] = 1;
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
  EXPECT_EQ(state().player_status[3], kNotAtTable);
  EXPECT_EQ(state().balance[3], 980);
  EXPECT_EQ(pacer_.waits, 1);
  EXPECT_EQ(state().current_turn, 7);
  // The wait comes before the turn moves on, so the restarted count is still at 0 here.
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(ConsoleLines(), Strings{"It is Bob's turn in blackjack."});

  // Nothing more is charged or paid for his hands and insurance when the game is settled.
  AdvanceTurn(game());
  state().dealer_hand = "ASKD";  // a dealer blackjack would pay his insurance
  DealerPlays(game());
  EXPECT_EQ(state().balance[3], 980);
  EXPECT_TRUE(Texts(3).empty());
}

}  // namespace
}  // namespace table
