/*
 * Checks the simulator's bot from the bottom up: first how single dealer lines are read, then the
 * hand totals and the strategy table, then whole games played against scripted dealer texts. The
 * game tests run on a simulated clock and need no host: a test starts a bot, seats it, deals,
 * gives it the turn, then lets time pass and compares the commands it sent. Telling the bot
 * something never moves the clock, so a reaction that needs a Step shows up only after the next
 * wait. The bot's other actions pile up in a shared event list that lasts for the whole test.
 */
#include "bot_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bot_strategy.h"
#include "dealer_lines.h"
#include "host_text.h"

namespace kav {
namespace {

// Strips the colour codes before classifying, so a failure in the line tests can come from either
// PlainText or ParseDealerLine.
DealerLine Parse(const std::string& text) {
  return ParseDealerLine(PlainText(text));
}

TEST(KavsimDealerLines, CardsAndTurns) {
  // The second card is still face down and printed as blanks, so only the visible card may end up
  // in cards. The total in brackets must not leak in either.
  DealerLine up = Parse("^A^nDealer's cards: ^H^e7H^A^k ^H^a  ^A^n  (^A^p7^A^n)");
  EXPECT_EQ(up.kind, LineKind::kDealerCards);
  EXPECT_EQ(up.cards, "7H");
  EXPECT_EQ(Parse("^A^nDealer's cards: ^H^e7H^A^k ^H^aKS^A^k  ^A^n(^A^p17^A^n)").cards, "7HKS");

  // A player with one hand gets no hand number in the text, and the parser must then report hand
  // 1. After a split the number comes from the "#".
  DealerLine mine = Parse("^A^nYour cards:     ^H^aTS^A^k ^H^e6D^A^k  ^A^n(^A^p16^A^n)");
  EXPECT_EQ(mine.kind, LineKind::kYourCards);
  EXPECT_EQ(mine.hand, 1);
  EXPECT_EQ(mine.cards, "TS6D");
  DealerLine split = Parse("^A^nHand #2:      ^H^a8C^A^k ^H^eAH^A^k  ^A^n(^A^p19^A^n)");
  EXPECT_EQ(split.kind, LineKind::kHandCards);
  EXPECT_EQ(split.hand, 2);
  EXPECT_EQ(split.cards, "8CAH");

  // The same sentence arrives in different colours and, for the reminder, with a leading bell
  // character. None of that may change the kind.
  EXPECT_EQ(Parse("^A^nIt is your turn in ^A^pblackjack^A^n!").kind, LineKind::kYourTurn);
  EXPECT_EQ(Parse("^A^mIt is your turn in ^A^pblackjack^A^m!").kind, LineKind::kYourTurn);
  EXPECT_EQ(Parse("\a^I^nIt is still your turn in ^I^pblackjack^A^n!").kind,
            LineKind::kStillYourTurn);
  // The settlement's own hand lines and the other players' news are not the bot's cards.
  EXPECT_EQ(Parse("^A^pYour^A^n hand #1:   ^H^aTS^A^k  ^A^n(^A^p10^A^n)").kind, LineKind::kOther);
  EXPECT_EQ(Parse("^A^pAnn^A^n's hand #1: ^H^aTS^A^k  ^A^n(^A^p10^A^n)").kind, LineKind::kOther);
}

TEST(KavsimDealerLines, MoneyAndOrders) {
  struct Case {
    const char* text;
    LineKind kind;
    // The figure carried by the line: an amount, a balance that may be negative, or the hand
    // number in "You don't have 7 hands!". Lines without a figure must give 0.
    long number;
  };
  // The last rows are near misses. Another player's win must not count as the bot's own, and a win
  // of "lots" is no win at all rather than a win of 0.
  const Case cases[] = {
      {"^A^pYou^I^n win ^A^p15 ^A^nCyberdollars!", LineKind::kWin, 15},
      {"^A^pYou^I^n lose ^A^p20 ^A^nCyberdollars!", LineKind::kLose, 20},
      {"^A^pYou^A^n lose nothing.", LineKind::kPush, 0},
      {"^A^pYou^I^n win ^A^nyour insurance bet and get ^A^p10 ^A^nCyberdollars!",
       LineKind::kInsuranceWin, 10},
      {"^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p8 ^A^nCyberdollars!",
       LineKind::kInsuranceLoss, 8},
      {"^A^nYou have ^A^p-35^A^n Cyberdollars.", LineKind::kBalance, -35},
      {"^A^nYour current bet is ^A^p25 ^A^nCyberdollars.", LineKind::kBet, 25},
      {"^A^nOk, your bet will now be ^A^p100 ^A^nCyberdollars.", LineKind::kBet, 100},
      {"^A^nThe ^pblackjack dealer ^njust ^I^pfined^A you ^l300^n CyberDollars!", LineKind::kFined,
       300},
      {"^A^nThe angry ^A^pblackjack dealer ^A^njust tossed ^A^pyou ^A^nout of the "
       "^A^pblackjack^A^n game!",
       LineKind::kTossedOut, 0},
      {"\a^I^nYou have been thrown out of the ^I^pblackjack^I^n game for taking too long!",
       LineKind::kTimedOut, 0},
      {"^A^nYou don't have 7 hands!", LineKind::kNoSuchHand, 7},
      {"^A^nOk, you will now be playing in the next ^A^pblackjack ^A^ngame!", LineKind::kJoined, 0},
      {"^A^nThe ^A^pblackjack ^A^ngame is over!", LineKind::kGameOver, 0},
      {"^I^nYou busted!", LineKind::kBusted, 0},
      {"^A^nOk, you ^A^pdouble down^A^n!", LineKind::kOkDouble, 0},
      {"^A^nYou can't split when card values are different!", LineKind::kCantSplit, 0},
      {"You missed a \"^A^k/^A^o\" in your blackjack command.", LineKind::kMissedSlash, 0},
      {"^A^pAnn^I^n wins ^A^p10 ^A^nCyberdollars!", LineKind::kOther, 0},
      {"^A^pDealer ^A^nstays.\r\n", LineKind::kOther, 0},
      {"^A^pYou^I^n win ^A^plots ^A^nCyberdollars!", LineKind::kOther, 0},
  };
  for (const Case& c : cases) {
    DealerLine line = Parse(c.text);
    EXPECT_EQ(line.kind, c.kind) << c.text;
    EXPECT_EQ(line.number, c.number) << c.text;
  }
}

TEST(KavsimStrategy, HandTotals) {
  // Only one ace can count 11: 11 + 1 = 12. Four aces and a seven make 11 + 1 + 1 + 1 + 7 = 21.
  EXPECT_EQ(HandTotal("AHAD"), 12);
  EXPECT_EQ(HandTotal("AHKD"), 21);
  // With the ace as 11 this would be 27, so it drops to 1 and the hand is a hard 17. Without the
  // king the ace stays at 11 and the same total is soft.
  EXPECT_EQ(HandTotal("AH6DKS"), 17);
  EXPECT_FALSE(IsSoft("AH6DKS"));
  EXPECT_TRUE(IsSoft("AH6D"));
  // A bust keeps its real total and is not capped, so callers can recognise it by a value above
  // 21.
  EXPECT_EQ(HandTotal("KHQD2S"), 22);
  EXPECT_EQ(HandTotal("AHADASAC7H"), 21);
  EXPECT_EQ(HandTotal(""), 0);
}

TEST(KavsimStrategy, BasicStrategyTable) {
  struct Case {
    const char* cards;
    char up;
    bool can_split;
    // Says whether doubling is still allowed, which changes the move for the same cards: ace and
    // seven against a 4 doubles if it may and otherwise stands, while nine against a 3 falls back
    // to a hit.
    bool can_double;
    Move move;
  };
  // Many rows sit in pairs on either side of a boundary, such as 12 hitting against a 3 but
  // standing against a 4, so a table shifted by one column fails here.
  const Case cases[] = {
      // pairs
      {"8H8D", 'T', true, true, Move::kSplit},
      {"AHAD", 'A', true, true, Move::kSplit},
      {"AHAD", 'A', false, true, Move::kHit},    // no split left: a soft 12
      {"TDKS", '6', true, true, Move::kStand},   // a pair by value, but 20 stands
      {"5H5D", '9', true, true, Move::kDouble},  // fives are a hard 10
      {"9C9D", '7', true, true, Move::kStand},
      {"9C9D", '8', true, true, Move::kSplit},
      {"4S4D", '5', true, true, Move::kSplit},
      {"4S4D", '4', true, true, Move::kHit},
      {"7S7D", '8', true, true, Move::kHit},
      {"6S6D", '2', true, true, Move::kSplit},
      // hard totals
      {"TH6D", '6', false, true, Move::kStand},
      {"TH6D", '7', false, true, Move::kHit},
      {"TH2D", '3', false, true, Move::kHit},
      {"TH2D", '4', false, true, Move::kStand},
      {"6H5D", 'T', false, true, Move::kDouble},
      {"6H5D", 'A', false, true, Move::kHit},
      {"5H4D", '2', false, true, Move::kHit},
      {"5H4D", '3', false, true, Move::kDouble},
      {"5H4D", '3', false, false, Move::kHit},
      {"TH7D", 'A', false, true, Move::kStand},
      {"2H3D4C", '6', false, false, Move::kHit},
      // soft totals
      {"AH7D", '2', false, true, Move::kStand},
      {"AH7D", '4', false, true, Move::kDouble},
      {"AH7D", '4', false, false, Move::kStand},
      {"AH7D", '9', false, true, Move::kHit},
      {"AH6D", '3', false, true, Move::kDouble},
      {"AH6D", '2', false, true, Move::kHit},
      {"AH5D", '4', false, true, Move::kDouble},
      {"AH2D", '5', false, true, Move::kDouble},
      {"AH2D", '4', false, true, Move::kHit},
      {"AH8D", '6', false, true, Move::kStand},
      {"AH2D5C", '5', false, false, Move::kStand},
      {"AHKD", 'A', false, true, Move::kStand},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BasicStrategy(c.cards, c.up, c.can_split, c.can_double), c.move)
        << c.cards << " against " << c.up;
  }
}

struct Settings {
  uint32_t seed = 1;
  int games = 0;
  // Equal to the default bet in BotConfig, so the bot has no bet to announce after joining. Seat
  // relies on this: with another value a "bet" command follows "cd".
  int bet = 10;
  std::set<std::string> misbehave = {};
};

BotConfig Config(const Settings& s) {
  BotConfig config;
  config.name = "Ann";
  config.seed = s.seed;
  config.games = s.games;
  config.bet = s.bet;
  config.misbehave = s.misbehave;
  return config;
}

// A bot fed with the dealer's texts; time is in the test's hands.
class KavsimBot : public ::testing::Test {
 protected:
  // Fixes the thinking time at 100 ms so that the waits are predictable whatever the seed. It
  // replaces the previous bot but leaves the clock and the collected events alone, so a test that
  // starts several bots clears events_ itself.
  void Start(BotConfig config) {
    config.think_min_ms = config.think_max_ms = 100;
    bot_ = std::make_unique<BotPlayer>(config);
    bot_->SetDealer(true, now_);
  }
  // Delivers the text at the current time. What the bot works out from it, such as its balance,
  // can be checked at once, but its commands come only from a later Wait.
  void Tell(const std::string& text) {
    Message m;
    m.type = kSystemText;
    m.text = text;
    bot_->Observe(m, now_);
  }
  // Lets time pass and returns the commands the bot gave meanwhile; the rest goes to `events_`.
  std::vector<std::string> Wait(int ms = 2000) {
    std::vector<std::string> commands;
    // Steps every 50 ms, so the default wait makes 40 calls. A length that is no multiple of 50 is
    // rounded up: 120 would run three steps and 150 ms.
    for (int t = 0; t < ms; t += 50) {
      now_ += 50;
      for (const BotOutput& out : bot_->Step(now_)) {
        if (out.kind == BotOutput::Kind::kCommand)
          commands.push_back(out.text);
        else
          events_.push_back(out);
      }
    }
    return commands;
  }
  // Searches every log line since events_ was last empty, so it shows that something was logged,
  // not when.
  bool Logged(const std::string& part) const {
    return std::any_of(events_.begin(), events_.end(), [&](const BotOutput& o) {
      return o.kind == BotOutput::Kind::kLog && o.text.find(part) != std::string::npos;
    });
  }
  // Commands never reach events_, so this can only answer for the other kinds.
  bool Did(BotOutput::Kind kind) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const BotOutput& o) { return o.kind == kind; });
  }
  // Must follow Start, and fits only a bot playing the default bet. The balance told here is where
  // the bot's own count begins. A failed ASSERT returns from this helper only, not from the
  // calling test.
  void Seat() {
    ASSERT_EQ(Wait(), (std::vector<std::string>{"on", "cd"}));
    Tell("^A^nOk, you will now be playing in the next ^A^pblackjack ^A^ngame!");
    Tell("^A^nYou have ^A^p1000^A^n Cyberdollars.");
  }
  // The dealer's total is a fixed 10 whatever card is up, and ShowHand prints 0, so the bot's
  // moves must rest on the cards themselves. "TS 6D" is played as 16 although the text says 0.
  void Deal(const std::string& up, const std::string& cards) {
    Tell("");
    Tell("^A^nA new ^A^pblackjack ^A^ngame has begun!");
    Tell("^A^nDealer's cards: ^H^a" + up + "^A^k ^H^a  ^A^n  (^A^p10^A^n)");
    ShowHand(1, 1, cards);
  }
  // The wording depends on count, as the dealer's does: with a single hand the hand number is not
  // used.
  void ShowHand(int hand, int count, const std::string& cards) {
    if (count == 1) {
      Tell("^A^nYour cards:     " + cards + " ^A^n(^A^p0^A^n)");
    } else {
      Tell("^A^nHand #" + std::to_string(hand) + ":      " + cards + " ^A^n(^A^p0^A^n)");
    }
  }
  void Turn() { Tell("^A^nIt is your turn in ^A^pblackjack^A^n!"); }

  int64_t now_ = 1000;
  // Empty until Start, which every test here calls first.
  std::unique_ptr<BotPlayer> bot_;
  std::vector<BotOutput> events_;
};

TEST_F(KavsimBot, PlaysAGameAndChecksItsBalanceWithTheDealer) {
  Start(Config({.games = 1}));
  Seat();
  Deal("6C", "TS 6D");
  EXPECT_TRUE(Wait().empty());  // not his turn yet
  Turn();
  EXPECT_EQ(Wait(), (std::vector<std::string>{"stay"}));  // 16 against a 6 stands
  Tell("^A^nOk, you stay.");
  // The turn ends on the dealer's answer, not when the command is sent.
  EXPECT_FALSE(bot_->my_turn());
  Tell("^A^pYou^I^n win ^A^p10 ^A^nCyberdollars!");
  Tell("^A^nThe ^A^pblackjack ^A^ngame is over!");
  EXPECT_EQ(bot_->computed_balance(), 1010);
  // The game limit is reached, so this one question serves as the final check: the answer brings
  // the "final balance" line and the departure.
  EXPECT_EQ(Wait(), (std::vector<std::string>{"cd"}));
  Tell("^A^nYou have ^A^p1010^A^n Cyberdollars.");
  Wait();
  EXPECT_TRUE(Logged("final balance: computed 1010, dealer says 1010 (ok)"));
  EXPECT_TRUE(Did(BotOutput::Kind::kLeave));
  EXPECT_TRUE(bot_->done());
}

TEST_F(KavsimBot, ABotStoppedAfterTheDealerHasGoneLeavesAtOnce) {
  Start(Config({}));
  Seat();
  // With nobody left to answer "cd", the bot must finish without a balance instead of waiting for
  // one.
  bot_->SetDealer(false, now_);
  bot_->RequestStop();
  Wait(200);
  EXPECT_TRUE(bot_->done());
  EXPECT_TRUE(Logged("leaving without a dealer on the host"));
}

TEST_F(KavsimBot, AMismatchWithTheDealerIsLogged) {
  Start(Config({}));
  Seat();
  Deal("6C", "TS 6D");
  // The result counts although the bot never had a turn in this game: 1000 - 10 = 990.
  Tell("^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!");
  Tell("^A^nThe ^A^pblackjack ^A^ngame is over!");
  EXPECT_EQ(Wait(), (std::vector<std::string>{"cd"}));
  Tell("^A^nYou have ^A^p1000^A^n Cyberdollars.");
  Wait(100);
  EXPECT_TRUE(Logged("balance check: computed 990, dealer says 1000 (MISMATCH)"));
  EXPECT_EQ(bot_->computed_balance(), 990);  // it keeps its own count
}

TEST_F(KavsimBot, HitsUntilItBustsAndThenWaits) {
  Start(Config({}));
  Seat();
  Deal("TC", "TS 6D");
  Turn();
  EXPECT_EQ(Wait(), (std::vector<std::string>{"hit"}));
  EXPECT_TRUE(Wait().empty());  // no second command before the answer
  Tell("^A^nDealer's cards: ^H^aTC^A^k ^H^a  ^A^n  (^A^p10^A^n)");
  ShowHand(1, 1, "TS 6D QH");
  Tell("^I^nYou busted!");
  Tell("^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!");
  // A bust ends the turn without a "stay", and no "cd" follows because the game is not over yet.
  EXPECT_TRUE(Wait().empty());
  EXPECT_FALSE(bot_->my_turn());
  EXPECT_TRUE(bot_->hand(1).busted);
  EXPECT_EQ(bot_->computed_balance(), 990);
}

TEST_F(KavsimBot, SplitsDoublesAHandAndStaysWithTheOther) {
  Start(Config({}));
  Seat();
  Deal("6C", "8H 8D");
  Turn();
  EXPECT_EQ(Wait(), (std::vector<std::string>{"split"}));
  Tell("^A^nOk, you split.");
  Tell("^A^nDealer's cards: ^H^a6C^A^k ^H^a  ^A^n  (^A^p6^A^n)");
  ShowHand(1, 2, "8H 3C");
  ShowHand(2, 2, "8D 9S");
  // With two hands the command names the hand; with one, plain "double" is enough.
  EXPECT_EQ(Wait(), (std::vector<std::string>{"double 1"}));  // 11 against a 6
  Tell("^A^nOk, you ^A^pdouble down^A^n!");
  Tell("^A^nDealer's cards: ^H^a6C^A^k ^H^a  ^A^n  (^A^p6^A^n)");
  ShowHand(2, 2, "8D 9S");                                // a doubled hand is no longer shown
  EXPECT_EQ(Wait(), (std::vector<std::string>{"stay"}));  // 17 stands: the turn ends
  EXPECT_EQ(bot_->hand_count(), 2);
  // Stakes are counted in bets, not in money.
  EXPECT_EQ(bot_->hand(1).stake, 2);
  EXPECT_TRUE(bot_->hand(1).done);
}

TEST_F(KavsimBot, AThrowOutCostsTheOpenStakesAndTheBotJoinsAgain) {
  Start(Config({.bet = 20}));
  // Seat expects exactly two commands, so this test answers the three by hand.
  ASSERT_EQ(Wait(), (std::vector<std::string>{"on", "cd", "bet 20"}));
  Tell("^A^nOk, you will now be playing in the next ^A^pblackjack ^A^ngame!");
  Tell("^A^nYou have ^A^p1000^A^n Cyberdollars.");
  Tell("^A^nOk, your bet will now be ^A^p20 ^A^nCyberdollars.");
  Deal("6C", "5H 6D");
  Turn();
  EXPECT_EQ(Wait(), (std::vector<std::string>{"double"}));
  Tell("^A^nOk, you ^A^pdouble down^A^n!");
  ShowHand(1, 1, "5H 6D 2C");
  // The fine states its amount, but the line that follows it names no money. The bot has to take
  // its open stake from its own record: two bets of 20.
  Tell("^A^nThe ^pblackjack dealer ^njust ^I^pfined^A you ^l200^n CyberDollars!");
  Tell(
      "^A^nThe angry ^A^pblackjack dealer ^A^njust tossed ^A^pyou ^A^nout of the "
      "^A^pblackjack^A^n game!");
  EXPECT_EQ(bot_->computed_balance(), 1000 - 200 - 40);  // the doubled hand was open: two bets
  EXPECT_EQ(bot_->games_played(), 1);
  // Exactly one command: it keeps its count and its bet, so it asks for neither again.
  EXPECT_EQ(Wait(3000), (std::vector<std::string>{"on"}));
}

TEST_F(KavsimBot, LeavingInItsTurnStartsAgainAtAThousand) {
  Start(Config({.misbehave = {"leave"}}));
  Seat();
  Deal("6C", "TS 6D");
  // Moves the count to 990, so that the 1000 at the end proves a reset and not merely an untouched
  // balance.
  Tell("^A^pYou^I^n lose ^A^p10 ^A^nCyberdollars!");  // whatever came before
  Turn();
  // Short enough to see the bot leave instead of playing its hand, before the longer wait brings
  // it back.
  EXPECT_TRUE(Wait(500).empty());
  EXPECT_TRUE(Did(BotOutput::Kind::kLeave));
  std::vector<std::string> back = Wait(5000);
  EXPECT_TRUE(Did(BotOutput::Kind::kReturn));
  EXPECT_EQ(back, (std::vector<std::string>{"on", "cd"}));
  // The second "cd" has had no answer, so this figure is the bot's own assumption of a fresh
  // start.
  EXPECT_EQ(bot_->computed_balance(), 1000);
}

TEST_F(KavsimBot, TyposAreAliasesTheDealerAccepts) {
  const std::set<std::string> stays = {"STAY", "STA",  "STY",   "SAY",
                                       "TAY",  "STYA", "STAYU", "STAND"};
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    events_.clear();
    Start(Config({.seed = seed, .misbehave = {"typos"}}));
    Seat();
    // 17 against a 6 stands, so every seed should produce some spelling of "stay" and nothing
    // else.
    Deal("6C", "TS 7D");
    Turn();
    std::vector<std::string> sent = Wait();
    ASSERT_EQ(sent.size(), 1u);
    std::string normal;
    for (char c : sent[0]) {
      // Spaces and letter case are part of the typos, so they are removed before the lookup. The
      // set below keeps the raw spelling and so counts them as variety.
      if (c != ' ') normal += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(stays.count(normal)) << sent[0];
    seen.insert(sent[0]);
  }
  EXPECT_GT(seen.size(), 2u);  // the typos do vary
}

TEST(KavsimMisbehaviours, ListsAreChecked) {
  std::set<std::string> got;
  std::string bad;
  EXPECT_TRUE(ParseMisbehaviours("typos,abuse", got, bad));
  EXPECT_EQ(got, (std::set<std::string>{"typos", "abuse"}));
  // Cleared so that the size below comes from "all" alone.
  got.clear();
  EXPECT_TRUE(ParseMisbehaviours("all", got, bad));
  EXPECT_EQ(got.size(), kMisbehaviours.size());
  // The good word comes first, so the error must name the unknown word and not the whole list.
  EXPECT_FALSE(ParseMisbehaviours("typos,sneeze", got, bad));
  EXPECT_EQ(bad, "sneeze");
}

}  // namespace
}  // namespace kav
