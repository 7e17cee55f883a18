/*
 * These tests type commands as Ann and check the seats, the balances, the console and the texts
 * that Ann, Bob and Cy each receive. Refusals are rows of a table: each row builds its own
 * situation, and the shared check compares a snapshot of the state from before and after the
 * command. Accepted moves have a test each, with the cards to be drawn set beforehand through
 * Cards. The exact order of the texts is part of what is checked.
 */
#include "commands/playing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/command_test_fixture.h"

namespace commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only the king is shown and counted, hence 10; the dealer's 7C stays hidden while the players
// move.
constexpr const char* kDealerLine = "^A^nDealer's cards: ^H^eKD^A^k ^H^a  ^A^n  (^A^p10^A^n)";
// Sent to the player whose turn begins, so it turns up in Bob's texts when Ann's turn ends, and
// not in Cy's.
constexpr const char* kTurnNotice = "^A^mIt is your turn in ^A^pblackjack^A^m!";

// Ann (node 3) plays against the dealer's king; Bob (node 5) plays after her; Cy (node 6) waits
// for the next game and reads along.
class PlayingTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    DealerHas("KD 7C");
    Joined(6, "Cy");
  }
  // Each string is one hand, numbered from 1 in the order given. Two strings stand for a hand that
  // has already been split.
  void AnnPlays(std::initializer_list<std::string_view> hands) {
    Playing(3, "Ann", hands, /*female=*/true);
    Playing(5, "Bob", {"9S 8H"});
    // Ann has the turn when this returns; a test that wants Bob's turn must change it afterwards.
    TurnOf(3);
  }
};

// A refused command answers its user with one text and changes nothing at all.
struct Refusal {
  // Printed with a failed expectation, to tell which row of the table it was.
  const char* what;
  // Runs inside Check after the table is reset, so a row does not depend on the rows before it.
  std::function<void()> setup;
  // Given as a user types it. The rows vary the spelling and the spacing, such as "hit7" and "hit
  // 7", so the command table's reading is exercised too.
  const char* typed;
  std::string answer;
};

// Many rows break several rules at once. The answer expected then shows which test the command
// makes first, so reordering the tests in a command fails here even though the move is still
// refused.
class PlayingRefusalTest : public PlayingTest {
 protected:
  void Check(const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
      ResetTable(state());
      // A count other than 0, which is what an accepted move such as a hit leaves behind.
      state().seconds_counter = 33;
      // The reset undoes what SetUp did for Cy, so he is put back as a waiting reader; otherwise
      // his empty mailbox would prove little.
      state().seats[6].status = table::SeatStatus::kWaiting;
      r.setup();
      // Drops whatever the setup itself sent, so that the lists below hold only what the command
      // caused. The snapshot too must be taken after the setup.
      ClearMail();
      const std::vector<std::string> before = Snapshot();
      Command(3, r.typed);
      EXPECT_THAT(Texts(3), ElementsAre(r.answer)) << r.what;
      EXPECT_THAT(Texts(5), IsEmpty()) << r.what;
      EXPECT_THAT(Texts(6), IsEmpty()) << r.what;
      EXPECT_EQ(Snapshot(), before) << r.what;
      EXPECT_THAT(ConsoleLines(), IsEmpty()) << r.what;
    }
  }
  // Ann is in the game but Bob has the turn.
  void BobsTurn(std::initializer_list<std::string_view> hands) {
    // AnnPlays gives the turn to Ann, so TurnOf(5) has to follow it.
    AnnPlays(hands);
    TurnOf(5);
  }
  // Ann waits for the next game while Bob plays.
  void AnnWaits() {
    // Ann is at the table without a hand, which differs from the guest who has not joined; both
    // get the same answer from INSURE.
    Joined(3, "Ann");
    Playing(5, "Bob", {"9S 8H"});
    TurnOf(5);
  }
};

// The refusals as the code sends them.
const std::string kIsntYourTurn(kNotYourTurnShort);
// Differs from the text above by "is not" against "isn't". Using the wrong one of the two in a
// command fails these tests.
const std::string kIsNotYourTurn(kNotYourTurn);
const std::string kCantPlay(kCannotPlayHand);
const std::string kNotPlaying(kNotInGame);

// The first and third rows also mark Ann as insured, to show that the seat and the turn are tested
// before the earlier bet. The "insured" row has two hands, which alone would refuse the bet, yet
// the answer is about the bet already made.
TEST_F(PlayingRefusalTest, Insure) {
  Check({
      {"waiting",
       [&] {
         AnnWaits();
         state().seats[3].insured = 1;
       },
       "insure", kNotPlaying},
      {"not at the table", [&] { Guest(3, "Ann"); }, "ins", kNotPlaying},
      {"not her turn",
       [&] {
         BobsTurn({"TS 7H"});
         state().seats[3].insured = 1;
       },
       "insurance", kIsntYourTurn},
      {"insured",
       [&] {
         AnnPlays({"TS 7H", "TD 4C"});
         state().seats[3].insured = 1;
       },
       "insur", std::string(kAlreadyInsured)},
      {"after a hit", [&] { AnnPlays({"TS 2H 4C"}); }, "insuer", std::string(kCannotInsureNow)},
      {"after a split",
       [&] {
         AnnPlays({"TS 7H", "TD 4C"});
       },
       "insure", std::string(kCannotInsureNow)},
  });
}

// STAY takes no hand number and has no test beyond the seat and the turn, so two rows cover its
// refusals.
TEST_F(PlayingRefusalTest, Stay) {
  Check({
      {"waiting", [&] { AnnWaits(); }, "stay", kNotPlaying},
      {"not her turn", [&] { BobsTurn({"TS 7H"}); }, "stand", kIsntYourTurn},
  });
}

// Hand 7 exists in none of these rows, so the first two show that the seat and the turn come
// before the hand number. In "no such hand" the one hand Ann has is done, and the answer is still
// about the number. "hand 3 of 2" is the nearest number past the end.
TEST_F(PlayingRefusalTest, Hit) {
  Check({
      {"waiting", [&] { AnnWaits(); }, "hit7", kNotPlaying},
      {"not her turn", [&] { BobsTurn({"TS 7H"}); }, "hit 7", kIsNotYourTurn},
      {"no such hand",
       [&] {
         AnnPlays({"TS 7H"});
         state().seats[3].hands[1].done = 1;
       },
       "hit 7", "^A^nYou don't have 7 hands!"},
      {"hand 3 of 2",
       [&] {
         AnnPlays({"TS 7H", "TD 4C"});
       },
       "hit3", "^A^nYou don't have 3 hands!"},
      {"busted hand",
       [&] {
         AnnPlays({"TS 7H 8C", "TD 4C"});
         state().seats[3].hands[1].done = 1;
       },
       "hit", kCantPlay},
      {"doubled hand",
       [&] {
         AnnPlays({"TS 5H", "TD 4C 5S"});
         state().seats[3].hands[2].done = 1;
         state().seats[3].hands[2].stake = 2;
       },
       "hit 2", kCantPlay},
  });
}

// With six hands, hand 1 is a pair of eights and would split but for the number of hands. In
// "another hand hit" hand 1 is a pair as well, and the three cards of hand 2 are enough to refuse
// it. The last two rows have two cards of unequal value, so they pass CanSplit and fail on the
// comparison after it.
TEST_F(PlayingRefusalTest, Split) {
  const std::string cant_split = std::string(kCannotSplitNow);
  Check({
      {"waiting", [&] { AnnWaits(); }, "split 7", kNotPlaying},
      {"not her turn", [&] { BobsTurn({"8S 8H"}); }, "split7", kIsNotYourTurn},
      {"no such hand",
       [&] {
         AnnPlays({"8S 8H", "8D 8C", "2S 2H", "3S 3H", "4S 4H", "5S 5H"});
       },
       "split 7", "^A^nYou don't have 7 hands!"},
      {"six hands",
       [&] {
         AnnPlays({"8S 8H", "8D 8C", "2S 2H", "3S 3H", "4S 4H", "5S 5H"});
       },
       "split", cant_split},
      {"another hand hit",
       [&] {
         AnnPlays({"8S 8H", "2D 3C 4S"});
       },
       "split", cant_split},
      {"after a hit", [&] { AnnPlays({"8S 2H 3C"}); }, "split", cant_split},
      {"values differ", [&] { AnnPlays({"9S TH"}); }, "split", std::string(kCannotSplitDifferent)},
      {"ace and king", [&] { AnnPlays({"AS KH"}); }, "split", std::string(kCannotSplitDifferent)},
  });
}

// The busted hand, 10 + 5 + 9 = 24, also has three cards, and the answer shows that a done hand is
// noticed before the card count. Only an open hand of more than two cards, as in the last row,
// gets the text about hitting.
TEST_F(PlayingRefusalTest, DoubleDown) {
  Check({
      {"waiting", [&] { AnnWaits(); }, "dd7", kNotPlaying},
      {"not her turn", [&] { BobsTurn({"5S 6H"}); }, "double 7", kIsNotYourTurn},
      {"no such hand",
       [&] {
         AnnPlays({"5S 6H 2C"});
         state().seats[3].hands[1].done = 1;
       },
       "dd7", "^A^nYou don't have 7 hands!"},
      {"busted hand",
       [&] {
         AnnPlays({"TS 5H 9C", "5S 6H"});
         state().seats[3].hands[1].done = 1;
       },
       "dd", kCantPlay},
      {"doubled hand",
       [&] {
         AnnPlays({"5S 6H", "5D 6C 2S"});
         state().seats[3].hands[2].done = 1;
         state().seats[3].hands[2].stake = 2;
       },
       "double2", kCantPlay},
      {"after hitting", [&] { AnnPlays({"5S 2H 3C"}); }, "double",
       std::string(kCannotDoubleAfterHit)},
  });
}

// The bet is only marked here: the balance stays at 1000, and money moves when the insurance is
// settled. Unlike a hit, it neither restarts the seconds count, still 33, nor passes the turn.
TEST_F(PlayingTest, InsureMarksTheBetAndLeavesTheTurnAlone) {
  AnnPlays({"TS 7H"});
  state().seconds_counter = 33;
  Command(3, "insure");
  EXPECT_EQ(state().seats[3].insured, 1);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_EQ(state().current_turn, 3);
  EXPECT_EQ(state().seconds_counter, 33);
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kInsuranceMade)));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nmakes an insurance bet."));
  EXPECT_THAT(Texts(6), ElementsAre("^A^pAnn ^A^nmakes an insurance bet."));
}

// One STAY ends the turn for both hands, and neither is charged or changed. Bob gets the turn
// notice after the text about Ann, which fixes the order of telling and advancing.
TEST_F(PlayingTest, StayEndsTheTurnWithTheHandsStanding) {
  AnnPlays({"TS 7H", "TD 4C"});
  Command(3, "sty");
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_EQ(Status(3), table::SeatStatus::kPlaying);
  EXPECT_EQ(Hand(3, 1), "TS7H");
  EXPECT_EQ(Hand(3, 2), "TD4C");
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kYouStay)));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nstays.", kTurnNotice));
  EXPECT_THAT(Texts(6), ElementsAre("^A^pAnn ^A^nstays."));

  // Bob is the last player, so his STAY leaves current_turn at -1. The console list covers both
  // commands, since it was not read in between.
  Command(5, "stay");
  EXPECT_EQ(state().current_turn, -1) << "the dealer's turn";
  EXPECT_THAT(ConsoleLines(), ElementsAre("It is Bob's turn in blackjack.",
                                          "It is the Dealer's turn in blackjack."));
}

// 10 + 6 + 5 = 21 is the highest value that doesn't bust, so the hand stays open and Ann keeps the
// turn. The count going from 50 to 0 shows that a hit gives her fresh time.
TEST_F(PlayingTest, HitToTwentyOneKeepsTheHandOpen) {
  AnnPlays({"TS 6H"});
  state().seconds_counter = 50;
  Cards("5C");
  Command(3, "hit");
  EXPECT_EQ(Hand(3, 1), "TS6H5C");
  EXPECT_EQ(state().seats[3].hands[1].done, 0);
  EXPECT_EQ(state().current_turn, 3);
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_THAT(
      Texts(3),
      ElementsAre(kDealerLine,
                  "^A^nYour cards:     ^H^aTS^A^k ^H^e6H^A^k ^H^a5C^A^k  ^A^n(^A^p21^A^n)"));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nhits."));
  EXPECT_THAT(Texts(6), ElementsAre("^A^pAnn ^A^nhits."));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann hits."));
}

// 10 + 5 + 10 = 25 busts Ann's only hand, so she is out of this game and goes back to waiting. The
// insurance on a bet of 15 costs 8, half the bet rounded up, and it is lost along with the bet
// without waiting for the dealer: 1000 - 15 - 8 = 977.
TEST_F(PlayingTest, BustOnTheOnlyHandChargesTheBetAndEndsTheTurn) {
  AnnPlays({"TS 5H"});
  state().seats[3].bet = 15;
  state().seats[3].insured = 1;
  Cards("KC");
  Command(3, "hit 1");
  EXPECT_EQ(Hand(3, 1), "TS5HKC");
  EXPECT_EQ(state().seats[3].hands[1].done, 1);
  EXPECT_EQ(Balance(3), 1000 - 15 - 8) << "the bet, then the insurance, lost at once";
  EXPECT_EQ(Status(3), table::SeatStatus::kWaiting);
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_THAT(Texts(3),
              ElementsAre(kDealerLine,
                          "^A^nYour cards:     ^H^aTS^A^k ^H^e5H^A^k ^H^aKC^A^k  ^A^n(^A^p25^A^n)",
                          std::string(kYouBusted), "^A^pYou^I^n lose ^A^p15 ^A^nCyberdollars!",
                          "^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p8 ^A^nCyberdollars!"));
  EXPECT_THAT(Texts(5),
              ElementsAre("^A^pAnn ^A^nhits.", "^A^pAnn ^A^nbusts!",
                          "^A^pAnn^I^n loses ^A^p15 ^A^nCyberdollars!",
                          "^A^pAnn^I^n loses ^A^nher insurance bet of ^A^p8 ^A^nCyberdollars!",
                          kTurnNotice));
  EXPECT_THAT(ConsoleLines(),
              ElementsAre("Ann hits.", "Ann busts.", "It is Bob's turn in blackjack."));
}

TEST_F(PlayingTest, BustOnOneOfTwoHandsKeepsTheTurnUntilTheLastIsDone) {
  AnnPlays({"TS 5H", "9D 4C"});
  // KC goes to the first hit and 9H to the second. Hand 2 comes to 9 + 4 + 10 = 23, hand 1 later
  // to 10 + 5 + 9 = 24.
  Cards("KC 9H");
  Command(3, "hit2");
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nhits hand #2.", "^A^pAnn ^A^nbusts!",
                                    "^A^pAnn^I^n loses ^A^p10 ^A^nCyberdollars!"));
  // The hit shows the hand that busted, before it is done.
  EXPECT_THAT(Texts(3),
              ElementsAre(kDealerLine, "^A^nHand #1:      ^H^aTS^A^k ^H^e5H^A^k  ^A^n(^A^p15^A^n)",
                          "^A^nHand #2:      ^H^e9D^A^k ^H^a4C^A^k ^H^aKC^A^k  ^A^n(^A^p23^A^n)",
                          std::string(kYouBusted), "^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!"));
  EXPECT_EQ(state().seats[3].hands[2].done, 1);
  // Hand 1 is still open, so the bust of hand 2 does not pass the turn on.
  EXPECT_EQ(state().current_turn, 3);
  // Once done, with several hands, it is left out.
  Command(3, "hand");
  EXPECT_THAT(Texts(3), ElementsAre(kDealerLine,
                                    "^A^nHand #1:      ^H^aTS^A^k ^H^e5H^A^k  ^A^n(^A^p15^A^n)"));

  Command(3, "hit 1");
  // Each hand carries the full bet of 10, so two busts cost 20.
  EXPECT_EQ(Balance(3), 1000 - 10 - 10);
  EXPECT_EQ(Status(3), table::SeatStatus::kWaiting) << "every hand busted";
  EXPECT_EQ(state().current_turn, 5);
}

// The hand is worth 20, with six aces at 1, four twos and two threes, so it can still be hit. The
// ace drawn is not added to the twelve cards. Adding it would make 21 and leave done and the turn
// as they are, so the card text is the check that shows the limit.
TEST_F(PlayingTest, TwelveCardsAreAsManyAsAHandHolds) {
  AnnPlays({"AH AD AS AC 2H 2D 2S 2C AH AD 3S 3C"});
  Cards("AS");
  Command(3, "hit");
  EXPECT_EQ(Hand(3, 1), "AHADASAC2H2D2S2CAHAD3S3C");
  EXPECT_EQ(state().seats[3].hands[1].done, 0);
  EXPECT_EQ(state().current_turn, 3);
}

// 3C goes to the hand that was split and TD to the new one, making 8 + 3 = 11 and 8 + 10 = 18. The
// split takes no money when it is made, and Ann keeps the turn to play both hands.
TEST_F(PlayingTest, SplitMakesTwoHandsOfTwoCards) {
  AnnPlays({"8S 8H"});
  state().seconds_counter = 50;
  Cards("3C TD");
  Command(3, "split");
  EXPECT_EQ(state().seats[3].hand_count, 2);
  EXPECT_EQ(Hand(3, 1), "8S3C");
  EXPECT_EQ(Hand(3, 2), "8HTD");
  EXPECT_EQ(state().seconds_counter, 0);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_EQ(state().current_turn, 3);
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kYouSplit), kDealerLine,
                                    "^A^nHand #1:      ^H^a8S^A^k ^H^a3C^A^k  ^A^n(^A^p11^A^n)",
                                    "^A^nHand #2:      ^H^e8H^A^k ^H^eTD^A^k  ^A^n(^A^p18^A^n)"));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nsplits."));
  EXPECT_THAT(Texts(6), ElementsAre("^A^pAnn ^A^nsplits."));
}

// The king and the queen both count 10. The new hand is added at the end as hand 3, and hand 1 is
// untouched. Ann had two hands already, so the text to the others carries the number.
TEST_F(PlayingTest, SplitGoesByValueAndNamesTheHandOnceThereAreSeveral) {
  AnnPlays({"5S 5H", "KS QH"});
  Cards("2C 9D");
  Command(3, "split 2");
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^nsplits hand #2."));
  EXPECT_EQ(state().seats[3].hand_count, 3);
  EXPECT_EQ(Hand(3, 1), "5S5H");
  EXPECT_EQ(Hand(3, 2), "KS2C");
  EXPECT_EQ(Hand(3, 3), "QH9D");

  // Splitting goes on up to the sixth hand.
  Cards("5C 5D 5C 5D 5C 5D");
  Command(3, "split");
  Command(3, "split");
  Command(3, "split");
  EXPECT_EQ(state().seats[3].hand_count, 6);
  // The three splits before it sent texts of their own, which would otherwise stand ahead of the
  // refusal.
  ClearMail();
  Command(3, "split");
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kCannotSplitNow)));
}

// 5 + 6 + 9 = 20 is no bust, yet the hand is done and the turn passes to Bob. Ann stays in the
// game with her balance unchanged, because a standing hand is not settled during her turn.
TEST_F(PlayingTest, DoubleDownTakesOneCardAndFinishesTheHand) {
  AnnPlays({"5S 6H"});
  state().seconds_counter = 50;
  Cards("9C");
  Command(3, "double");
  EXPECT_EQ(Hand(3, 1), "5S6H9C");
  EXPECT_EQ(state().seats[3].hands[1].stake, 2);
  EXPECT_EQ(state().seats[3].hands[1].done, 1);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_EQ(Status(3), table::SeatStatus::kPlaying);
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_THAT(
      Texts(3),
      ElementsAre(std::string(kYouDoubleDown), kDealerLine,
                  "^A^nYour cards:     ^H^a5S^A^k ^H^e6H^A^k ^H^a9C^A^k  ^A^n(^A^p20^A^n)"));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^ndoubles down.", kTurnNotice));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann doubles down.", "It is Bob's turn in blackjack."));
}

// The stake is set before the bust is charged, so a bet of 25 costs 50. There is one text about
// the loss, with the doubled amount, and the turn notice reaches Bob after it.
TEST_F(PlayingTest, DoubledHandThatBustsCostsTwoBets) {
  AnnPlays({"TS 5H"});
  state().seats[3].bet = 25;
  Cards("KC");
  Command(3, "dd");
  EXPECT_EQ(Balance(3), 1000 - 50);
  EXPECT_EQ(Status(3), table::SeatStatus::kWaiting);
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_THAT(Texts(3),
              ElementsAre(std::string(kYouDoubleDown), kDealerLine,
                          "^A^nYour cards:     ^H^aTS^A^k ^H^e5H^A^k ^H^aKC^A^k  ^A^n(^A^p25^A^n)",
                          std::string(kYouBusted), "^A^pYou^I^n lose ^A^p50 ^A^nCyberdollars!"));
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^ndoubles down.", "^A^pAnn ^A^nbusts!",
                                    "^A^pAnn^I^n loses ^A^p50 ^A^nCyberdollars!", kTurnNotice));
  EXPECT_THAT(ConsoleLines(),
              ElementsAre("Ann doubles down.", "Ann busts.", "It is Bob's turn in blackjack."));
}

// 5 + 6 + 10 = 21 finishes hand 2 only. Hand 1 is still open, so Ann keeps the turn and Bob gets
// no notice.
TEST_F(PlayingTest, DoubleDownOfASplitHandLeavesTheOtherHandOpen) {
  AnnPlays({"5S 3H", "5D 6C"});
  Cards("TC");
  Command(3, "dd2");
  EXPECT_THAT(Texts(5), ElementsAre("^A^pAnn ^A^ndoubles down hand #2."));
  EXPECT_EQ(Hand(3, 2), "5D6CTC");
  EXPECT_EQ(state().seats[3].hands[2].stake, 2);
  EXPECT_EQ(state().seats[3].hands[2].done, 1);
  EXPECT_EQ(state().current_turn, 3);
  // The doubled hand is shown with its card before it is marked done.
  EXPECT_THAT(Texts(3),
              ElementsAre(std::string(kYouDoubleDown), kDealerLine,
                          "^A^nHand #1:      ^H^a5S^A^k ^H^e3H^A^k  ^A^n(^A^p8^A^n)",
                          "^A^nHand #2:      ^H^e5D^A^k ^H^a6C^A^k ^H^aTC^A^k  ^A^n(^A^p21^A^n)"));
}

}  // namespace
}  // namespace commands
