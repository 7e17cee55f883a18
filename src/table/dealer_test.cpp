/*
 * Puts cards into the players' and the dealer's hands, runs DealerPlays and checks what follows:
 * texts in their exact order, balances, pauses and the state left for the next game. The first
 * tests follow whole conversations, as the owner of a hand and the others at the table read them.
 * The parameterized test then goes through the money and drawing rules with one player and a table
 * of cases. Balances start at 1000, so the expected sums are that plus or minus what was won or
 * lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/test_game.h"
#include "table/play.h"

namespace table {
namespace {

using Strings = std::vector<std::string>;

// Takes the first list by value and appends to that copy, so a shared list such as the dealer's
// play can be reused for several readers.
Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DealerPlaysTest : public testing::GameTest {
 protected:
  // The dealer's turn has come with these cards in his hand.
  void DealerHolds(const char* cards) {
    // The state in which the dealer's turn begins: a game in progress and no node's turn. The
    // seconds counter starts at 3, so that a later 0 shows it was restarted.
    state().dealer_hand = cards;
    state().current_turn = -1;
    state().game_in_progress = true;
    state().seconds_counter = 3;
  }
};

// The dealer goes from 16 to 21 with 5S. Ann's 19 loses 10, Bob's blackjack wins 15 although the
// dealer has 21 too, since that took three cards. Results come in node order, so Bob reads about
// Ann before his own hand.
TEST_F(DealerPlaysTest, DealerHitsToTwentyOneAndSettlesEveryoneInOrder) {
  Seat(3, "Ann", true);
  Seat(5, "Cid");  // waiting for the next game: reads along, is not settled
  Seat(7, "Bob");
  Seat(9, "Dot");
  Hands(3, {"TS9H"});
  Hands(7, {"ASKH"});
  Hands(9, {"TS9C"});
  // His cards stay in the seat; the status alone must keep him from being settled and from reading
  // along.
  state().seats[9].status = SeatStatus::kNotAtTable;  // thrown out during the game
  DealerHolds("TD6C");
  Cards("5S");

  DealerPlays(game());

  const Strings play = {
      "",
      "^A^nThe ^A^pBlackjack dealer ^A^nnow plays.",
      "^A^nDealer's cards: ^H^eTD^A^k ^H^a6C^A^k  ^A^n(^A^p16^A^n)",
      "^A^pDealer ^A^nhits.",
      "^A^nDealer's cards: ^H^eTD^A^k ^H^a6C^A^k ^H^a5S^A^k  ^A^n(^A^p21^A^n)",
      "^A^pDealer ^A^nstays.\r\n",
      "^A^nThe ^A^pblackjack ^A^ngame is over!",
  };
  const Strings ann_for_others = {
      "^A^pAnn^A^n's hand #1: ^H^aTS^A^k ^H^e9H^A^k  ^A^n(^A^p19^A^n)",
      "^A^pAnn^I^n loses ^A^p10 ^A^nCyberdollars!",
  };
  const Strings bob_for_others = {
      "^A^pBob^A^n's hand #1: ^H^aAS^A^k ^H^eKH^A^k  ^A^n(^A^p21^A^n)",
      "^A^pBob ^A^nhas a ^A^pblackjack^A^n!",
      "^A^pBob^I^n wins ^A^p15 ^A^nCyberdollars!",
  };
  EXPECT_EQ(Texts(3),
            Join(Join(play,
                      {
                          "^A^pYour^A^n hand #1:   ^H^aTS^A^k ^H^e9H^A^k  ^A^n(^A^p19^A^n)",
                          "^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!",
                      }),
                 bob_for_others));
  EXPECT_EQ(Texts(7), Join(Join(play, ann_for_others),
                           {
                               "^A^pYour^A^n hand #1:   ^H^aAS^A^k ^H^eKH^A^k  ^A^n(^A^p21^A^n)",
                               "^I^nYou got a ^I^pblackjack^I^n!",
                               "^A^pYou^I^n win ^A^p15 ^A^nCyberdollars!",
                           }));
  // A waiting player gets the version meant for others for both hands.
  EXPECT_EQ(Texts(5), Join(Join(play, ann_for_others), bob_for_others));
  EXPECT_TRUE(Texts(9).empty());
  EXPECT_EQ(ConsoleLines(), (Strings{"Dealer hits.", "Bob gets a blackjack."}));
  // Three pauses come with every dealer's turn and two more with each card drawn: 3 + 2 for the
  // 5S.
  EXPECT_EQ(pacer_.waits, 5);
  EXPECT_EQ(state().seats[3].balance, 990);
  EXPECT_EQ(state().seats[5].balance, 1000);
  EXPECT_EQ(state().seats[7].balance, 1015);
  EXPECT_EQ(state().seats[9].balance, 1000);
  EXPECT_EQ(state().dealer_hand, "TD6C5S");
}

// Ann's insurance wins 10 and her 20 loses 10, which leaves her at 1000; Bob's blackjack pushes.
// The insurance is told before the hand it belongs to.
TEST_F(DealerPlaysTest, DealerBlackjackPaysInsuranceFirstAndPushesABlackjack) {
  // The last argument decides how the others read of her: here it is "her insurance bet", and
  // without it, as in the next test, "his".
  Seat(3, "Ann", true);
  Seat(7, "Bob");
  Hands(3, {"KSQH"});
  Hands(7, {"AHQS"});
  state().seats[3].insured = 1;
  DealerHolds("ASKD");

  DealerPlays(game());

  const Strings play = {
      "",
      "^A^nThe ^A^pBlackjack dealer ^A^nnow plays.",
      "^A^nDealer's cards: ^H^aAS^A^k ^H^eKD^A^k  ^A^n(^A^p21^A^n)",
      "^A^pDealer ^A^nstays.\r\n",
      "^A^nThe ^A^pblackjack ^A^ngame is over!",
      "^A^nThe ^A^pdealer ^A^nhas a ^I^pblackjack^A^n!",
  };
  EXPECT_EQ(Texts(3),
            Join(play, {
                           "^A^pYou^I^n win ^A^nyour insurance bet and get ^A^p10 "
                           "^A^nCyberdollars!",
                           "^A^pYour^A^n hand #1:   ^H^aKS^A^k ^H^eQH^A^k  ^A^n(^A^p20^A^n)",
                           "^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!",
                           "^A^pBob^A^n's hand #1: ^H^eAH^A^k ^H^aQS^A^k  ^A^n(^A^p21^A^n)",
                           "^A^pBob^A^n loses nothing.",
                       }));
  EXPECT_EQ(Texts(7),
            Join(play, {
                           "^A^pAnn^I^n wins ^A^nher insurance bet and gets ^A^p10 "
                           "^A^nCyberdollars!",
                           "^A^pAnn^A^n's hand #1: ^H^aKS^A^k ^H^eQH^A^k  ^A^n(^A^p20^A^n)",
                           "^A^pAnn^I^n loses ^A^p10 ^A^nCyberdollars!",
                           "^A^pYour^A^n hand #1:   ^H^eAH^A^k ^H^aQS^A^k  ^A^n(^A^p21^A^n)",
                           "^A^pYou^A^n lose nothing.",
                       }));
  EXPECT_EQ(state().seats[3].balance, 1000);
  EXPECT_EQ(state().seats[7].balance, 1000);
  EXPECT_EQ(pacer_.waits, 3);
  // A blackjack that only pushes is not announced on the console, unlike one that wins.
  EXPECT_TRUE(ConsoleLines().empty());
}

// Against the dealer's 20 the first hand, 25, is passed over, the second pushes and the third
// loses. The insurance therefore comes after hand 2, the first one standing, and not again after
// hand 3.
TEST_F(DealerPlaysTest, InsuranceIsLostOnceRightAfterTheFirstStandingHand) {
  Seat(3, "Ann");
  Seat(7, "Bob");                        // waiting
  Hands(3, {"KSQH5D", "KCQD", "TH9C"});  // hand 1 busted earlier
  // An odd bet shows the rounding: the insurance is half of 15, rounded up to 8.
  state().seats[3].bet = 15;
  state().seats[3].insured = 1;
  DealerHolds("TDQC");

  DealerPlays(game());

  const Strings from_settlement_on = [this] {
    Strings texts = Texts(7);
    // Drops the five texts of a dealer who draws nothing: the blank line, the opening, his cards,
    // that he stays and that the game is over. A drawn card would add two more.
    texts.erase(texts.begin(), texts.begin() + 5);
    return texts;
  }();
  EXPECT_EQ(from_settlement_on,
            (Strings{
                "^A^pAnn^A^n's hand #2: ^H^aKC^A^k ^H^eQD^A^k  ^A^n(^A^p20^A^n)",
                "^A^pAnn^A^n loses nothing.",
                "^A^pAnn^I^n loses ^A^nhis insurance bet of ^A^p8 ^A^nCyberdollars!",
                "^A^pAnn^A^n's hand #3: ^H^eTH^A^k ^H^a9C^A^k  ^A^n(^A^p19^A^n)",
                "^A^pAnn^I^n loses ^A^p15 ^A^nCyberdollars!",
            }));
  Strings own = Texts(3);
  own.erase(own.begin(), own.begin() + 5);
  EXPECT_EQ(own, (Strings{
                     "^A^pYour^A^n hand #2:   ^H^aKC^A^k ^H^eQD^A^k  ^A^n(^A^p20^A^n)",
                     "^A^pYou^A^n lose nothing.",
                     "^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p8 ^A^nCyberdollars!",
                     "^A^pYour^A^n hand #3:   ^H^eTH^A^k ^H^a9C^A^k  ^A^n(^A^p19^A^n)",
                     "^A^pYou^I^n lose ^A^p15 ^A^nCyberdollars!",
                 }));
  // The push costs nothing, so the insurance and the third hand leave 977.
  EXPECT_EQ(state().seats[3].balance, 1000 - 8 - 15);
}

// The seats are filled with values that differ from their defaults, so that each field checked
// afterwards shows whether it was reset or kept.
TEST_F(DealerPlaysTest, EndOfGameResetsEveryNodeButKeepsBetsAndTheDealersCards) {
  Seat(3, "Ann");
  Seat(5, "Cid");
  Hands(3, {"8S8D3C", "8HKS"});
  state().seats[3].hands[1].stake = 2;
  state().seats[3].hands[1].done = 1;
  state().seats[3].bet = 40;
  state().seats[3].insured = 1;
  Hands(9, {"TS9C"});  // thrown out during the game
  state().seats[9].status = SeatStatus::kNotAtTable;
  // Insurance on a seat that is no longer at the table: it must be cleared like the others,
  // without being charged.
  state().seats[9].insured = 1;
  DealerHolds("TD8C");

  DealerPlays(game());

  EXPECT_FALSE(state().game_in_progress);
  EXPECT_EQ(state().seconds_counter, 0);
  // Still the value set by DealerHolds; the end of a game leaves the turn alone.
  EXPECT_EQ(state().current_turn, -1);
  EXPECT_EQ(state().dealer_hand, "TD8C");
  EXPECT_EQ(state().seats[3].status, SeatStatus::kWaiting);
  EXPECT_EQ(state().seats[5].status, SeatStatus::kWaiting);
  EXPECT_EQ(state().seats[9].status, SeatStatus::kNotAtTable);
  EXPECT_EQ(state().seats[3].bet, 40);
  EXPECT_EQ(state().seats[3].balance,
            1000 + 80 - 20);  // doubled 19 wins, 18 pushes, insurance lost
  for (size_t n : {size_t{3}, size_t{5}, size_t{9}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(state().seats[n].hand_count, 0);
    EXPECT_EQ(state().seats[n].insured, 0);
    // Hands are counted from 1. An empty one has a stake of 1, not 0, so the doubled stake of hand
    // 1 must not carry over into the next game.
    for (size_t h = 1; h <= kMaxHands; ++h) {
      EXPECT_TRUE(state().seats[n].hands[h].cards.empty());
      EXPECT_EQ(state().seats[n].hands[h].stake, 1);
      EXPECT_EQ(state().seats[n].hands[h].done, 0);
    }
  }
}

// One row of the settlement table: the cards, the bet and insurance of a single player, and what
// must come of them.
struct SettlementCase {
  const char* name;
  const char* dealer;                                  // his cards when his turn comes
  const char* draws;                                   // the cards he draws ("5S 2C")
  std::vector<std::pair<const char*, uint8_t>> hands;  // cards and stake
  uint8_t bet;
  uint8_t insured;
  // The sum over all hands and the insurance: a 19 that wins 10 with a lost insurance of 5 gives
  // 5.
  int32_t change;  // of the player's balance
  // 3 plus 2 for each card in draws, so three drawn cards make 9.
  int waits;
  // Whether the console names the player's blackjack; false when the dealer has one too, as the
  // hand then pushes.
  bool blackjack_line;
};

// GoogleTest finds this by its name and signature and prints the case's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const SettlementCase& c, std::ostream* os) {
  *os << c.name;
}

class SettlementTest : public DealerPlaysTest,
                       public ::testing::WithParamInterface<SettlementCase> {};

// Plays one row with Ann alone on node 3. Checking the pauses and the dealer's final cards besides
// the balance catches a wrong drawing rule even where the money would come out the same.
TEST_P(SettlementTest, BalanceDrawsAndPauses) {
  const SettlementCase& c = GetParam();
  Seat(3, "Ann");
  state().seats[3].status = SeatStatus::kPlaying;
  // The seat is filled field by field because the rows also give stakes. The list counts from 0
  // and the seat's hands from 1, hence the h + 1 below.
  state().seats[3].hand_count = static_cast<uint8_t>(c.hands.size());
  for (size_t h = 0; h < c.hands.size(); ++h) {
    state().seats[3].hands[h + 1].cards = c.hands[h].first;
    state().seats[3].hands[h + 1].stake = c.hands[h].second;
    // A stake of 2 stands for a doubled hand, which is also marked done.
    state().seats[3].hands[h + 1].done = c.hands[h].second == 2 ? 1 : 0;
  }
  state().seats[3].bet = c.bet;
  state().seats[3].insured = c.insured;
  DealerHolds(c.dealer);
  Cards(c.draws);

  DealerPlays(game());

  EXPECT_EQ(state().seats[3].balance - 1000, c.change);
  EXPECT_EQ(pacer_.waits, c.waits);
  EXPECT_TRUE(random_.Exhausted()) << "the dealer drew fewer cards than scripted";
  std::string expected_hand = c.dealer;
  // The draws are written with spaces for reading; without them, 2D3C and "4S 5H 6C" must give
  // 2D3C4S5H6C, in the order drawn.
  for (const char* p = c.draws; *p != 0; ++p) {
    if (*p != ' ') expected_hand += *p;
  }
  EXPECT_EQ(state().dealer_hand.str(), expected_hand);
  const Strings console = ConsoleLines();
  // Counted rather than looked up, so that a line written twice fails as well.
  EXPECT_EQ(std::count(console.begin(), console.end(), "Ann gets a blackjack."),
            c.blackjack_line ? 1 : 0);
  EXPECT_EQ(state().seats[3].status, SeatStatus::kWaiting);
}

// Each row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores. Some rows work only through two rules together: in
// SplitAceKingIsABlackjack the first hand wins 15 and AS9C pushes at 20, so the change is 15; in
// BustedHandPassedOverInsuranceWins the insurance brings 15 and the 18 loses 15, which gives 0.
// AceFiveDraws goes from 16 to 18 and pushes, where SoftSeventeenStands stops at once and loses to
// the same 18.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettlementTest,
    ::testing::Values(
        // The dealer busts: every standing hand wins, whatever its value.
        SettlementCase{"BustPaysA19", "TD6C", "KS", {{"TS9H", 1}}, 10, 0, 10, 5, false},
        SettlementCase{"BustPaysAFive", "TD6C", "KS", {{"2S3H", 1}}, 10, 0, 10, 5, false},
        SettlementCase{
            "BustPaysADoubledHandTwice", "TD6C", "KS", {{"5S4D3C", 2}}, 10, 0, 20, 5, false},
        SettlementCase{"BustPaysABlackjack", "TD6C", "KS", {{"ASKH", 1}}, 15, 0, 23, 5, true},
        SettlementCase{"BustInsuranceLost", "TD6C", "KS", {{"TS9H", 1}}, 10, 1, 10 - 5, 5, false},
        // The dealer stands.
        SettlementCase{"TwentyBeatsNineteen", "TDQC", "", {{"TS9H", 1}}, 10, 0, -10, 3, false},
        SettlementCase{"TwentyPushesTwenty", "TDQC", "", {{"KSQH", 1}}, 10, 0, 0, 3, false},
        SettlementCase{
            "TwentyBeatsADoubledNineteen", "TDQC", "", {{"5S4DTH", 2}}, 10, 0, -20, 3, false},
        SettlementCase{
            "DoubledTwentyBeatsNineteen", "TD9C", "", {{"5S5DTH", 2}}, 10, 0, 20, 3, false},
        SettlementCase{
            "BlackjackOfFifteenAgainstTwenty", "TDQC", "", {{"ASKH", 1}}, 15, 0, 23, 3, true},
        SettlementCase{
            "BlackjackBeatsThreeCardTwentyOne", "TD6C", "5S", {{"AHQD", 1}}, 10, 0, 15, 5, true},
        SettlementCase{
            "SplitAceKingIsABlackjack", "TDQC", "", {{"AHKD", 1}, {"AS9C", 1}}, 10, 0, 15, 3, true},
        SettlementCase{"BustedHandIsPassedOver",
                       "TD8C",
                       "",
                       {{"KSQH5D", 1}, {"TS9H", 1}},
                       10,
                       0,
                       10,
                       3,
                       false},
        SettlementCase{
            "ThreeCardTwentyOnesPush", "TD6C", "5S", {{"7S7D7H", 1}}, 10, 0, 0, 5, false},
        SettlementCase{
            "InsuredTwentyAgainstTwenty", "TDQC", "", {{"KSQH", 1}}, 10, 1, -5, 3, false},
        // The dealer's blackjack.
        SettlementCase{
            "InsuredTwentyAgainstBlackjack", "ASKD", "", {{"KSQH", 1}}, 10, 1, 0, 3, false},
        SettlementCase{
            "BlackjacksPushInsuranceWins", "ASKD", "", {{"AHQS", 1}}, 10, 1, 10, 3, false},
        SettlementCase{
            "DoubledHandLosesTwoBets", "ASKD", "", {{"5S5DTH", 2}}, 10, 0, -20, 3, false},
        SettlementCase{
            "ThreeCardTwentyOneLoses", "KDAS", "", {{"7S7D7H", 1}}, 10, 0, -10, 3, false},
        SettlementCase{"BustedHandPassedOverInsuranceWins",
                       "ASKD",
                       "",
                       {{"KSQH5D", 1}, {"9S9D", 1}},
                       15,
                       1,
                       15 - 15,
                       3,
                       false},
        // The dealer's drawing rule.
        SettlementCase{"SoftSeventeenStands", "AS6D", "", {{"TS8H", 1}}, 10, 0, 10, 3, false},
        SettlementCase{"AceFiveDraws", "AS5D", "2C", {{"TS8H", 1}}, 10, 0, 0, 5, false},
        SettlementCase{
            "DrawsUntilSeventeen", "2D3C", "4S 5H 6C", {{"TS9H", 1}}, 10, 0, -10, 9, false},
        SettlementCase{
            "AcesDropToOneWhileDrawing", "AS5D", "KC 3H", {{"TS8H", 1}}, 10, 0, -10, 7, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace table
