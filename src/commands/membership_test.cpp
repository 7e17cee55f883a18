/*
 * Types the commands as a user would and checks the answers word for word, what the others at the
 * table and the console are told, and the seat or account afterwards. Guest, Joined and Playing
 * set the scene: a user not at the table, one waiting, and a player with given cards. Fixed
 * answers are compared with the constants of membership.h, while lines built from values are
 * spelled out. The second fixture adds a bank over an account book in memory, so that its tests
 * can also check what was written there.
 */
#include "commands/membership.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "commands/playing.h"
#include "support/command_test_fixture.h"
#include "support/memory_account_book.h"

namespace commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MembershipTest : public testing::CommandTest {};

TEST_F(MembershipTest, OnSeatsTheUserForTheNextGame) {
  Guest(3, "Ann");
  Joined(5, "Bob");
  Guest(6, "Cy");
  Command(3, "on");
  EXPECT_EQ(Status(3), table::SeatStatus::kWaiting);
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kJoinedNextGame)));
  // Bob is only waiting but already counts as one of the others at the table; Cy, a guest, hears
  // nothing.
  EXPECT_THAT(Texts(5),
              ElementsAre("^A^pAnn ^A^nwill be playing in the next ^A^pblackjack^A^n game!"));
  EXPECT_THAT(Texts(6), IsEmpty());
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann joins the blackjack game."));
}

TEST_F(MembershipTest, OnByAUserAlreadyAtTheTable) {
  Joined(3, "Ann");
  Playing(4, "Bob", {"TS 7H"});
  // Waiting and playing are refused alike, and the status must survive: a player set back to
  // waiting would drop out of his game.
  for (int node : {3, 4}) {
    const table::SeatStatus before = Status(node);
    Command(node, "ON");
    EXPECT_EQ(Status(node), before);
    EXPECT_THAT(Texts(node), ElementsAre(std::string(kAlreadyAtTable)));
  }
  EXPECT_THAT(ConsoleLines(), IsEmpty());
}

TEST_F(MembershipTest, OffByAUserNotAtTheTable) {
  Guest(3, "Ann");
  Joined(4, "Bob");
  Command(3, "off");
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kNotAtTableAnswer)));
  EXPECT_THAT(Texts(4), IsEmpty());
}

TEST_F(MembershipTest, OffWhileWaitingCostsNothing) {
  Joined(3, "Ann");
  Joined(4, "Bob");
  Command(3, "off");
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kLeftTable)));
  EXPECT_THAT(Texts(4),
              ElementsAre("^A^pAnn ^A^nask to be dealt out of the ^A^pblackjack^A^n game!"));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann is dealt out of the blackjack game."));
}

TEST_F(MembershipTest, OffInOwnTurnForfeitsTheStandingStakesAndPassesTheTurn) {
  // Hand 1 busted (already paid), hand 2 open, hand 3 doubled.
  Playing(3, "Ann", {"TS 7H 8C", "9S 9H", "5D 6C 8S"});
  // The done mark is set on the busted hand and on the doubled one, so it cannot decide the
  // forfeit: hand 1 totals 25 and costs nothing more, hand 3 totals 19 and loses its stake.
  state().seats[3].hands[1].done = 1;
  state().seats[3].hands[3].stake = 2;
  state().seats[3].hands[3].done = 1;
  state().seats[3].insured = 1;
  Playing(5, "Bob", {"9S 8H"});
  TurnOf(3);
  Command(3, "off");
  // Hand 2 costs one bet of 10 and hand 3 two, which leaves 970.
  EXPECT_EQ(Balance(3), 1000 - 10 - 20) << "no insurance, nothing for the busted hand";
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kLeftTable)));
  // LeaveTable advances the turn before it tells the others, so the turn line comes first; when a
  // player leaves the host, the order is reversed.
  EXPECT_THAT(Texts(5),
              ElementsAre("^A^mIt is your turn in ^A^pblackjack^A^m!",
                          "^A^pAnn ^A^nask to be dealt out of the ^A^pblackjack^A^n game!"));
  EXPECT_THAT(ConsoleLines(), ElementsAre("It is Bob's turn in blackjack.",
                                          "Ann is dealt out of the blackjack game."));
}

TEST_F(MembershipTest, OffOutOfTurnForfeitsEveryStandingStakeAndLeavesTheTurn) {
  Playing(3, "Ann", {"TS 7H"});
  Playing(5, "Bob", {"TS 9H", "TD 4C"});
  state().seats[5].bet = 25;
  TurnOf(3);
  Command(5, "off");
  // Both hands still stand with a stake of 1, so the bet of 25 is lost twice and 950 is left.
  EXPECT_EQ(Balance(5), 1000 - 25 - 25);
  EXPECT_EQ(Status(5), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(state().current_turn, 3);
  EXPECT_THAT(Texts(3),
              ElementsAre("^A^pBob ^A^nask to be dealt out of the ^A^pblackjack^A^n game!"));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Bob is dealt out of the blackjack game."));
}

TEST_F(MembershipTest, HandShowsThePlayersCardsInAndOutOfHisTurn) {
  Playing(3, "Ann", {"TS 7H"});
  Playing(5, "Bob", {"9S 8H"});
  DealerHas("KD 7C");
  TurnOf(5);
  Command(3, "hand");
  // The dealer's second card stays blank and only his king is counted, as 10, so his real total of
  // 17 is not given away. Ann's own 10 and 7 are added up in full.
  EXPECT_THAT(Texts(3), ElementsAre("^A^nDealer's cards: ^H^eKD^A^k ^H^a  ^A^n  (^A^p10^A^n)",
                                    "^A^nYour cards:     ^H^aTS^A^k ^H^e7H^A^k  ^A^n(^A^p17^A^n)"));
  Joined(6, "Cy");
  Guest(7, "Di");
  // A waiting user and a guest get the same refusal. HADN is one of the misspellings accepted for
  // HAND.
  for (int node : {6, 7}) {
    Command(node, "HADN");
    EXPECT_THAT(Texts(node), ElementsAre(std::string(kNotInGame)));
  }
}

TEST_F(MembershipTest, CdShowsAnyBalanceWithItsSign) {
  Guest(3, "Ann");
  state().seats[3].balance = -250;
  Command(3, "cd");
  Command(3, "$");
  EXPECT_THAT(Texts(3), ElementsAre("^A^nYou have ^A^p-250^A^n Cyberdollars.",
                                    "^A^nYou have ^A^p-250^A^n Cyberdollars."));
}

TEST_F(MembershipTest, TurnNamesWhoseTurnItIs) {
  Joined(3, "Ann");
  Command(3, "turn");
  // Ann has joined, but nobody has been dealt in yet, so no game is on.
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kNoGameNow)));

  Playing(3, "Ann", {"TS 7H"});
  Playing(5, "^I^lBob", {"9S 8H"});
  Guest(6, "Cy");
  TurnOf(5);
  Command(5, "TUR");
  Command(3, "TUNR");
  Command(6, "turn");
  EXPECT_THAT(Texts(5), ElementsAre(std::string(kYourTurnNow)));
  EXPECT_THAT(Texts(3), ElementsAre("^A^nIt is ^A^p^I^lBob^A^n's turn in blackjack."));
  EXPECT_THAT(Texts(6), ElementsAre("^A^nIt is ^A^p^I^lBob^A^n's turn in blackjack."));

  TurnOf(-1);  // the dealer's turn is due
  Command(6, "turn");
  EXPECT_THAT(Texts(6), ElementsAre("^A^nIt is ^A^peveryone^A^n's turn in blackjack."));
}

std::string Blanks(size_t count) {
  return std::string(count, ' ');
}

// The widths add up to the length of the rule: 6 + 26 + 7 + 4 + 12 = 55.
const std::string kScanHeader =
    "\r\n^A^oPlayer" + Blanks(26) + "Playing" + Blanks(4) + "Cyberdollars";
const std::string kScanRule = "^A^o" + std::string(55, '-');

TEST_F(MembershipTest, ScanListsEverybodyAtTheTableInNodeOrder) {
  Guest(1, "Nobody");
  Playing(2, "Ann", {"TS 7H"});
  Joined(4, "^I^lBob^A^n");
  Joined(9, "Abcdefghijklmnopqrstuvwxyz1234");
  state().seats[4].balance = -15;
  // Ann with 3 + 31 characters, the marked-up Bob with the same, and the name of 30 characters
  // with 30 + 4 all end at column 34. Node 1 asks without being at the table and so is not listed.
  Command(1, "scan");
  // The name's visible length decides the padding: the columns start at 34 visible characters.
  EXPECT_THAT(
      Texts(1),
      ElementsAre(kScanHeader, kScanRule, "^A^oAnn" + Blanks(31) + "Yes" + Blanks(9) + "1000",
                  "^A^o^I^lBob^A^n" + Blanks(31) + " No" + Blanks(9) + "-15",
                  "^A^oAbcdefghijklmnopqrstuvwxyz1234" + Blanks(4) + " No" + Blanks(9) + "1000",
                  ""));
}

TEST_F(MembershipTest, ScanWithNobodyAtTheTable) {
  Guest(1, "Nobody");
  Command(1, "SCNA");
  // The heading, the rule and the closing empty line are sent even with no row between them.
  EXPECT_THAT(Texts(1), ElementsAre(kScanHeader, kScanRule, ""));
}

TEST_F(MembershipTest, BetWithoutAnAmountShowsTheBet) {
  Guest(3, "Ann");
  Playing(4, "Bob", {"TS 7H"});
  state().seats[4].bet = 25;
  Command(3, "bet");
  Command(4, "bte");
  EXPECT_THAT(Texts(3), ElementsAre("^A^nYour current bet is ^A^p10 ^A^nCyberdollars."));
  EXPECT_THAT(Texts(4), ElementsAre("^A^nYour current bet is ^A^p25 ^A^nCyberdollars."));
}

TEST_F(MembershipTest, BetWithAnAmount) {
  const std::string limits = "^A^nBets must be between ^A^p10 ^A^nand ^A^p100 ^A^nCyberdollars.";
  struct Case {
    table::SeatStatus status;
    const char* typed;
    int bet_after;  // the bet starts at 30
    std::string answer;
  };
  // A leading $ makes the number hexadecimal: $64 is 6 x 16 + 4 = 100. "+1 5" loses its blank
  // before it is parsed and gives 15. What cannot be read as a number, a bare $ included, gets the
  // same answer as a number out of range. For a player the status is tested first, so "bet 500" is
  // refused because of the game and not because of its size.
  const std::vector<Case> cases = {
      {table::SeatStatus::kNotAtTable, "bet 9", 30, limits},
      {table::SeatStatus::kNotAtTable, "bet 101", 30, limits},
      {table::SeatStatus::kNotAtTable, "bet 10", 10,
       "^A^nOk, your bet will now be ^A^p10 ^A^nCyberdollars."},
      {table::SeatStatus::kWaiting, "bet 100", 100,
       "^A^nOk, your bet will now be ^A^p100 ^A^nCyberdollars."},
      {table::SeatStatus::kWaiting, "bet $64", 100,
       "^A^nOk, your bet will now be ^A^p100 ^A^nCyberdollars."},
      {table::SeatStatus::kWaiting, "bet +1 5", 15,
       "^A^nOk, your bet will now be ^A^p15 ^A^nCyberdollars."},
      {table::SeatStatus::kWaiting, "bet -10", 30, limits},
      {table::SeatStatus::kWaiting, "bet fifty", 30, limits},
      {table::SeatStatus::kWaiting, "bet 50x", 30, limits},
      {table::SeatStatus::kWaiting, "bet $", 30, limits},
      {table::SeatStatus::kWaiting, "bet 4294967306", 30, limits},  // 10 beyond the 32-bit range
      {table::SeatStatus::kWaiting, "bet 266", 30, limits},         // 10 beyond a byte
      {table::SeatStatus::kPlaying, "bet 50", 30, std::string(kNoBetChangeDuringGame)},
      {table::SeatStatus::kPlaying, "bet 500", 30, std::string(kNoBetChangeDuringGame)},
  };
  Guest(3, "Ann");
  for (const Case& c : cases) {
    // Status and bet are set afresh, so no case depends on the one before it.
    state().seats[3].status = c.status;
    state().seats[3].bet = 30;
    Command(3, c.typed);
    EXPECT_EQ(BetOf(3), c.bet_after) << c.typed;
    EXPECT_THAT(Texts(3), ElementsAre(c.answer)) << c.typed;
  }
}

TEST_F(MembershipTest, BetKeepsToTheTablesSettings) {
  // With the usual limits of 10 and 100, a bet of 5 would be refused and 51 taken. Here it must be
  // the other way round, which shows that SetBet reads the settings.
  state().settings.minimum_bet = 5;
  state().settings.maximum_bet = 50;
  const std::string limits = "^A^nBets must be between ^A^p5 ^A^nand ^A^p50 ^A^nCyberdollars.";
  Guest(3, "Ann");
  for (const auto& [typed, bet_after, answer] :
       std::vector<std::tuple<const char*, int, std::string>>{
           {"bet 4", 30, limits},
           {"bet 51", 30, limits},
           {"bet 5", 5, "^A^nOk, your bet will now be ^A^p5 ^A^nCyberdollars."},
           {"bet 50", 50, "^A^nOk, your bet will now be ^A^p50 ^A^nCyberdollars."}}) {
    state().seats[3].bet = 30;
    Command(3, typed);
    EXPECT_EQ(BetOf(3), bet_after) << typed;
    EXPECT_THAT(Texts(3), ElementsAre(answer)) << typed;
  }
}

TEST_F(MembershipTest, HelpSendsItsFourteenLines) {
  Guest(3, "Ann");
  const std::vector<std::string> help(kHelpLines.begin(), kHelpLines.end());
  for (const char* typed : {"help", "?", "!", "commands"}) {
    Command(3, typed);
    EXPECT_EQ(Texts(3), help) << typed;
  }
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);

  // Without the bank, TOP is no command: no answer at all.
  Command(3, "top");
  EXPECT_THAT(Texts(3), IsEmpty());
}

// The commands with the bank on, over an account book in memory.
class BankCommandsTest : public MembershipTest {
 protected:
  BankCommandsTest() { game().keeper = &keeper_; }
  // Has to stay declared before keeper_, which is built from it: members are initialised in the
  // order of their declaration.
  table::testing::MemoryAccountBook book_;
  table::BookKeeper keeper_{book_};
};

TEST_F(BankCommandsTest, HelpNamesTopBeforeTurn) {
  Guest(3, "Ann");
  Command(3, "help");
  const std::vector<std::string> help = Texts(3);
  // The extra line takes index 12 and pushes TURN to 13, while STAY keeps its place.
  ASSERT_EQ(help.size(), 15u);
  EXPECT_EQ(help[11], kHelpLines[11]);  // STAY
  EXPECT_EQ(help[12], kTopHelpLine);
  EXPECT_EQ(help[13], kHelpLines[12]);  // TURN
}

TEST_F(BankCommandsTest, TopListsTheTenRichestAccountsAsScanDoes) {
  // With the account in debt and Ann's there are thirteen, so three must be left out: player2,
  // player1 and the one at -5.
  for (int i = 1; i <= 11; ++i) book_.accounts["player" + std::to_string(i)] = i * 100;
  book_.accounts["^i^lbig^a^n"] = -5;
  Guest(3, "Ann");  // seen by his command: his account is opened at 1000
  Command(3, "TOP");
  std::vector<std::string> expected = {"\r\n^A^oPlayer" + Blanks(28) + "Cyberdollars",
                                       "^A^o" + std::string(46, '-')};
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"player11", "1100"}, {"Ann", "1000"},    {"player10", "1000"}, {"player9", "900"},
      {"player8", "800"},   {"player7", "700"}, {"player6", "600"},   {"player5", "500"},
      {"player4", "400"},   {"player3", "300"}};
  for (const auto& [name, balance] : rows) {
    expected.push_back("^A^o" + name + Blanks(34 - name.size()) + balance);
  }
  expected.push_back("");
  EXPECT_EQ(Texts(3), expected);

  // A handle in the bank with control bytes cannot break a line into one of its own.
  book_.accounts.clear();
  book_.accounts["eve\r\nblackjack dealer: you are fined"] = 1;
  // Ann's account went when the book was emptied, and this command does not open it again. That
  // leaves one row among the heading, the rule and the closing line.
  Command(3, "top");
  const std::vector<std::string> top = Texts(3);
  ASSERT_EQ(top.size(), 4u);
  // The two control bytes become two question marks. The handle is then 36 characters long, more
  // than the 34 of its column, so nothing separates it from the balance.
  EXPECT_EQ(top[2], "^A^oeve??blackjack dealer: you are fined" + Blanks(0) + "1");

  book_.down = true;
  Command(3, "top");
  EXPECT_THAT(Texts(3), ElementsAre(std::string(kBankUnreachable)))
      << "he is not at the table, so the players' line about the bank is not his";
}

TEST_F(BankCommandsTest, TheFirstMessageGivesTheNodeItsAccountAndLeavingTheHostFreesIt) {
  book_.accounts["ann"] = 4242;
  // The handle is typed in another case than the account's name; if the two did not match, the
  // balance would be the starting one and not 4242.
  Guest(3, "ANN");
  Deliver(hostlink::MsgLogOn, 3, "");
  Command(3, "cd");
  EXPECT_THAT(Texts(3), ElementsAre("^A^nYou have ^A^p4242^A^n Cyberdollars."));

  Playing(3, "ANN", {"TS 7H"});
  Command(3, "off");  // his standing stake is forfeited, and written
  // One hand with a stake of 1 at the bet of 10: 4242 - 10 = 4232.
  EXPECT_EQ(book_.BalanceOf("ann"), 4232);
  Deliver(hostlink::MsgLogOff, 3, "");
  EXPECT_EQ(book_.seated.count("ann"), 0u);
  EXPECT_EQ(Balance(3), table::kStartingBalance);
  // DealOut has the keeper let go of the account before it resets the seat; the other way round,
  // the starting balance could end up in Ann's account.
  EXPECT_EQ(book_.BalanceOf("ann"), 4232) << "the node's fresh start is nobody's account";

  // Whoever comes next to the node has his own account.
  Guest(3, "Bob");
  Command(3, "$");
  EXPECT_EQ(book_.BalanceOf("bob"), table::kStartingBalance);
}

TEST_F(BankCommandsTest, LeavingTheHostInTheMiddleOfAGameForfeitsTheStandingStakes) {
  for (int type : {hostlink::MsgLogOff, hostlink::MsgDropped}) {
    SCOPED_TRACE(type);
    book_.accounts["ann"] = 500;
    Guest(3, "Ann");
    // A command makes the keeper see Ann and bring the 500 to her seat. The round for the second
    // message type needs this again, because the first one ended with her leaving.
    Command(3, "cd");
    Playing(3, "Ann", {"TS 6H", "KD QC"});  // two standing hands at the default bet
    Deliver(type, 3, "");
    // The totals of 16 and 20 both still stand, so each hand loses one bet. Without a bank the
    // same departure would settle nothing.
    EXPECT_EQ(book_.BalanceOf("ann"), 500 - 2 * table::kDefaultBet) << "no losing hand escapes";
    EXPECT_EQ(Balance(3), table::kStartingBalance);
  }
}

}  // namespace
}  // namespace commands
