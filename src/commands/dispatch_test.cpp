/*
 * Delivers one message at a time to HandleMessage and checks the texts received, the console and
 * the seats afterwards. The first tests cover the choice by message type and sender, the later
 * ones a user leaving the host, run once for a log off and once for a drop. No test here turns the
 * bank on, so leaving settles nothing. Reading a node's texts also empties them, so a later check
 * sees just what came since.
 */
#include "commands/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "support/command_test_fixture.h"

namespace commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DispatchTest : public testing::CommandTest {};

TEST_F(DispatchTest, CommandsAreNormalisedBeforeTheyAreSelected) {
  Guest(3, "Ann");
  // The four spellings all normalise to BET50, which the equality row for BET lets pass and the
  // amount row takes with "50".
  for (const char* typed : {"bet 50", "BET50", "b e t 5 0", "Bet 5 0 "}) {
    state().seats[3].bet = 10;
    Command(3, typed);
    EXPECT_EQ(BetOf(3), 50) << typed;
    EXPECT_THAT(Texts(3), ElementsAre("^A^nOk, your bet will now be ^A^p50 ^A^nCyberdollars."))
        << typed;
  }
}

TEST_F(DispatchTest, TextsThatMeetNoRowAndOtherTypesAreIgnored) {
  Joined(3, "Ann");
  Joined(4, "Bob");
  // The empty text must not equal the unused, empty entries of an equality row, or it would select
  // ON, the first row. "bte 50" becomes BTE50: BTE is accepted only when it stands alone, and an
  // amount needs BET.
  for (const char* typed : {"", "hello", "bte 50", "o n n", "/bj on"}) {
    Command(4, typed);
  }
  // Bob sends one text for each kind that would act under a handled type: a private OFF, a public
  // "bj on" and an action sent to the dealer's own node.
  for (int type : {0, 2, 4, 5, 7, 8, 9, 11, 18, 20, -1}) {
    Deliver(type, 4, "OFF");
    Deliver(type, 4, "bj on");
    Deliver(type, 4, "Bob just slapped the dealer", kDealerNode);
  }
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_THAT(Texts(4), IsEmpty());
  EXPECT_EQ(Status(4), table::SeatStatus::kWaiting);
  EXPECT_EQ(Balance(4), 1000);
  EXPECT_EQ(BetOf(4), 10);
  EXPECT_THAT(ConsoleLines(), IsEmpty());
}

TEST_F(DispatchTest, SenderOutsideTheNodeRangeIsIgnored) {
  Guest(3, "Ann");
  // One reaction uses up two queued numbers, so numbers left over show that none was completed.
  random_.Queue({10, 6});
  // These lie on both sides of 1 to 255. HandleMessage returns before it looks up a seat, so 256
  // is never used as an index.
  for (int node : {0, -1, 256, 300, 32767, -32768}) {
    for (int type : {hostlink::MsgPrivate, hostlink::MsgLogOff, hostlink::MsgDropped}) {
      Deliver(type, node, "ON");
    }
    Deliver(hostlink::MsgPublicText, node, "bj on");
    Deliver(hostlink::MsgAction, node, "X just slapped the dealer", kDealerNode);
  }
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_FALSE(random_.Exhausted()) << "a reaction was drawn";
  for (size_t node = 0; node <= table::kNodes; ++node) {
    EXPECT_EQ(state().seats[node].status, table::SeatStatus::kNotAtTable) << node;
  }
}

TEST_F(DispatchTest, PublicLineWithoutTheSlashDrawsOnePrivateHint) {
  Guest(3, "Ann");
  Guest(4, "Bob");
  Deliver(hostlink::MsgPublicText, 3, "bj hit 2");
  const std::vector<kav::Message> received = Received(3);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, hostlink::MsgPrivate);
  EXPECT_EQ(received[0].sender, kMissedSlashSender);
  EXPECT_EQ(received[0].text, kMissedSlashHint);
  EXPECT_THAT(Texts(4), IsEmpty());

  // A line is compared whole and with its blanks: BJ HIT 2 is in the list but BJ HIT 3 is not, and
  // the second blank in "bj  on" spoils the match.
  Deliver(hostlink::MsgPublicText, 3, "BJ HIT 3");
  Deliver(hostlink::MsgPublicText, 3, "bj  on");
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
}

TEST_F(DispatchTest, ActionAtTheDealerDrawsOneReactionPerPhrase) {
  Guest(3, "Ann");
  Guest(4, "Bob");
  const char* shields = "^oThe ^A^lBlackjack Dealer ^A^ojust put up ^A^lhis^A^o deflector shields!";
  // Two pairs for two reactions: the action holds both "just slapped" and "across the back of the
  // head!".
  random_.Queue({10, 6, 10, 6});
  Act(3, "Ann just slapped the dealer across the back of the head!");
  EXPECT_TRUE(random_.Exhausted());
  EXPECT_THAT(Texts(3), ElementsAre(shields, shields));
  EXPECT_THAT(Texts(4), ElementsAre(shields, shields));

  // The same action aimed at somebody else is none of the dealer's business.
  random_.Queue({10, 6});
  Deliver(hostlink::MsgAction, 3, "Ann just slapped Bob across the back of the head!", 4);
  EXPECT_FALSE(random_.Exhausted());
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_THAT(Texts(4), IsEmpty());
}

TEST_F(DispatchTest, HandNumberZeroChangesNothingAndIsNotAnswered) {
  Playing(3, "Ann", {"9S 9H"});
  Joined(4, "Bob");
  TurnOf(3);
  DealerHas("KD 7C");
  state().seconds_counter = 42;
  // HandNumberAfter yields 0 for the digit 0 and for a letter, such as the M in HITME. DD0 and DDX
  // are first rewritten to DOUBLE0 and DOUBLEX and then end the same way. RunCommand stops before
  // the playing commands, so Bob, who is only waiting, does not even get a refusal.
  for (const char* typed :
       {"HIT0", "HITX", "HITME", "SPLIT0", "SPLITTING", "DOUBLE0", "DOUBLEDOWN", "DD0", "DDX"}) {
    Command(3, typed);
    Command(4, typed);
  }
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_THAT(Texts(4), IsEmpty());
  EXPECT_EQ(Hand(3, 1), "9S9H");
  EXPECT_EQ(state().seats[3].hand_count, 1);
  EXPECT_EQ(state().seats[3].hands[1].stake, 1);
  EXPECT_EQ(state().seconds_counter, 42);
  EXPECT_EQ(state().current_turn, 3);
}

// Leaving the host, by logging off or by dropping.
class LeavingTest : public testing::CommandTest, public ::testing::WithParamInterface<int> {
 protected:
  void Leave(int node) { Deliver(GetParam(), node, ""); }
};

TEST_P(LeavingTest, PlayerWhoseTurnItIsIsDealtOutAndTheTurnPassesOn) {
  Playing(3, "Ann", {"TS 7H"});
  Playing(5, "Bob", {"9S 8H"});
  Joined(7, "Cy");
  TurnOf(3);
  state().seats[3].balance = 400;
  state().seats[3].bet = 50;
  names_[3] = "Ann (gone)";  // the name the message carries, not the host's record
  Leave(3);
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_EQ(BetOf(3), 10);
  EXPECT_EQ(state().current_turn, 5);
  const char* dealt_out = "^A^pAnn (gone) ^A^nis dealt out of the ^A^pblackjack^A^n game!";
  // DealOut announces the departure before it advances the turn, so Bob reads the lines in this
  // order; Cy is waiting and gets just the first.
  EXPECT_THAT(Texts(5), ElementsAre(dealt_out, "^A^mIt is your turn in ^A^pblackjack^A^m!"));
  EXPECT_THAT(Texts(7), ElementsAre(dealt_out));
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann (gone) is dealt out of the blackjack game.",
                                          "It is Bob's turn in blackjack."));
  EXPECT_EQ(Hand(3, 1), "TS7H") << "nothing is settled";
}

TEST_P(LeavingTest, LastPlayerLeavingInHisTurnHandsTheTurnToTheDealer) {
  Playing(3, "Ann", {"TS 7H"});
  TurnOf(3);
  Leave(3);
  // With no other player left the turn becomes -1, the dealer's, and the game itself goes on.
  EXPECT_EQ(state().current_turn, -1);
  EXPECT_TRUE(state().game_in_progress);
}

TEST_P(LeavingTest, PlayerWhoseTurnItIsNotLeavesTheTurnAlone) {
  Playing(3, "Ann", {"TS 7H"});
  Playing(5, "Bob", {"9S 8H"});
  TurnOf(3);
  state().seats[5].balance = -20;
  Leave(5);
  EXPECT_EQ(Status(5), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(Balance(5), 1000);
  EXPECT_EQ(state().current_turn, 3);
  EXPECT_THAT(Texts(3), ElementsAre("^A^pBob ^A^nis dealt out of the ^A^pblackjack^A^n game!"));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Bob is dealt out of the blackjack game."));
}

TEST_P(LeavingTest, WaitingUserLeavesTheTableSilently) {
  Playing(3, "Ann", {"TS 7H"});
  TurnOf(3);
  Joined(4, "Bob");
  state().seats[4].bet = 70;
  Leave(4);
  EXPECT_EQ(Status(4), table::SeatStatus::kNotAtTable)
      << "he would be dealt in and hold up the next game";
  EXPECT_EQ(BetOf(4), 10);
  // For a waiting user DealOut changes the status without telling the others or the console.
  EXPECT_THAT(Texts(3), IsEmpty());
  EXPECT_THAT(ConsoleLines(), IsEmpty());
  EXPECT_EQ(state().current_turn, 3);
}

TEST_P(LeavingTest, AnyUserLeavesAFreshBalanceAndBetBehind) {
  Guest(4, "Bob");
  state().seats[4].balance = -350;
  state().seats[4].bet = 30;
  // Bob never joined, yet his seat is reset, since DealOut does that after both of its branches.
  Leave(4);
  EXPECT_EQ(Balance(4), 1000);
  EXPECT_EQ(BetOf(4), 10);
  EXPECT_EQ(Status(4), table::SeatStatus::kNotAtTable);
  EXPECT_THAT(Texts(4), IsEmpty());

  // The fresh balance and bet are the table's.
  state().settings.starting_balance = 250;
  state().settings.default_bet = 5;
  Guest(4, "Bob");
  state().seats[4].balance = 7;
  Leave(4);
  EXPECT_EQ(Balance(4), 250);
  EXPECT_EQ(BetOf(4), 5);
}

INSTANTIATE_TEST_SUITE_P(LogOffAndDrop, LeavingTest,
                         ::testing::Values(hostlink::MsgLogOff, hostlink::MsgDropped));

}  // namespace
}  // namespace commands
