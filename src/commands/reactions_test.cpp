/*
 * Checks the dealer's answers by scripting his random draws and reading what each node and the
 * console received. A fake generator is queued with exact values, so a test chooses the outcome,
 * and a draw too many or left over fails it. Most tests seat Ann at node 3 in the state they need
 * and go straight to the reaction; the last sends an action through the command path instead.
 * Balances, seat status and the turn are then compared with worked amounts.
 */
#include "commands/reactions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "support/command_test_fixture.h"

namespace commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Range = std::pair<int, int>;

// Hands out the queued draws and remembers the range of every draw.
class RecordingRandom final : public table::Random {
 public:
  int Uniform(int low, int high) override {
    // The range is noted before the queue is looked at, so even an unexpected draw shows up in the
    // record.
    ranges.emplace_back(low, high);
    if (queued.empty()) {
      ADD_FAILURE() << "unexpected draw from " << low << " to " << high;
      // The failure does not stop the test, so a value in range is returned and the code under
      // test can finish.
      return low;
    }
    // The queued value is handed out without checking it against the range; tests compare the
    // recorded ranges where that matters.
    const int value = queued.front();
    queued.pop_front();
    return value;
  }
  std::deque<int> queued;
  std::vector<Range> ranges;
};

// What a node received: sender name and text of every message, all of them system texts.
struct Heard {
  std::string sender;
  std::string text;
  // The matchers and EXPECT_EQ on whole vectors need this comparison.
  bool operator==(const Heard&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Heard;
// failures then show sender and text instead of raw bytes.
void PrintTo(const Heard& heard, std::ostream* out) {
  *out << "{\"" << heard.sender << "\", \"" << heard.text << "\"}";
}

// Ann (node 3) acts against the dealer; Bob (node 4) is on the host but not at the table; Cy
// (node 5) plays.
class ReactionTest : public testing::CommandTest {
 protected:
  // Ann is not seated here, because each test needs her in a different state. Cy holds the turn,
  // so removing Ann does not move it unless a test gives it to her first.
  void SetUp() override {
    game().random = &random;
    Guest(4, "Bob");
    Playing(5, "Cy", {"9S 8H"});
    TurnOf(5);
  }
  // Always acts as node 3; for another node, fill the queue and call DealerReaction directly. The
  // check for leftovers catches a draw that was skipped, while the generator itself reports one
  // too many.
  void React(std::initializer_list<int> draws) {
    random.queued.assign(draws);
    DealerReaction(game(), 3);
    EXPECT_THAT(random.queued, IsEmpty()) << "draws left over";
  }
  // Tests that call this repeatedly expect only the messages that came since the previous call.
  std::vector<Heard> HeardBy(int node) {
    std::vector<Heard> heard;
    for (const kav::Message& m : Received(node)) {
      EXPECT_EQ(m.type, hostlink::MsgSystemText) << m.text;
      heard.push_back({m.sender, m.text});
    }
    return heard;
  }

  RecordingRandom random;
};

TEST_F(ReactionTest, NineReactions) {
  const std::string warning = "^oThe Blackjack Dealer";
  struct Case {
    std::vector<Heard> to_ann;     // first
    std::vector<Heard> to_others;  // then, the same for Bob and Cy
  };
  // The position in this list is the second draw, so the rows must stay in the order of the
  // reaction table.
  const std::vector<Case> cases = {
      {{{"", "^oThe ^A^lBlackjack Dealer ^A^ois booting ^A^lyou ^A^oto the head!"}},
       {{"", "^oThe ^A^lBlackjack Dealer ^A^ois booting ^A^lAnn ^A^oto the head!"}}},
      {{{"", "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at ^A^lyou^A^o!"}},
       {{"", "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at ^A^lAnn^A^o!"}}},
      {{{"",
         "^oThe ^A^lBlackjack Dealer ^A^ojust smacked ^A^lyou ^A^oacross the back of the "
         "head!"}},
       {{"",
         "^oThe ^A^lBlackjack Dealer ^A^ojust smacked ^A^lAnn ^A^oacross the back of the "
         "head!"}}},
      {{{warning,
         "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, Ann, "
         "or I'll kick you out of the game!"}},
       {{warning,
         "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, Ann, "
         "or I'll kick you out of the game!"}}},
      {{{warning,
         "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, Ann, "
         "or I'll have to fine you!"}},
       {{warning,
         "^oFrom ^A^lThe Blackjack Dealer^A^o, grumbling unhappily: ^A^kStop that, Ann, "
         "or I'll have to fine you!"}}},
      {{{"", "^oThe ^A^lBlackjack Dealer ^A^ojust elbowed ^A^lyou ^A^oin the face!"}},
       {{"", "^oThe ^A^lBlackjack Dealer ^A^ojust elbowed ^A^lAnn ^A^oin the face!"}}},
      {{{"", "^oThe ^A^lBlackjack Dealer ^A^ojust put up ^A^lhis^A^o deflector shields!"}},
       {{"", "^oThe ^A^lBlackjack Dealer ^A^ojust put up ^A^lhis^A^o deflector shields!"}}},
      {{{"", "^oThe ^A^lBlackjack Dealer ^A^ojust poked ^A^lyou ^A^oin the ribs!"}},
       {{"", "^oThe ^A^lBlackjack Dealer ^A^ojust poked ^A^lAnn ^A^oin the ribs!"}}},
      {{{"",
         "^oThe ^A^lBlackjack Dealer ^A^ojust gave ^A^lyou ^A^oa good, swift, kick in the "
         "butt!"}},
       {{"",
         "^oThe ^A^lBlackjack Dealer ^A^ojust gave ^A^lAnn ^A^oa good, swift, kick in the "
         "butt!"}}},
  };
  // Ann has to be at the table, or the two warnings at positions 3 and 4 would not be sent.
  Joined(3, "Ann");
  for (int s = 0; s < 9; ++s) {
    // Ranges pile up over calls, so they are cleared to compare the two draws of this round alone.
    random.ranges.clear();
    React({10 + 2 * s, s});  // R from 10 to 26, never 25
    EXPECT_THAT(random.ranges, ElementsAre(Range{0, 29}, Range{0, 8})) << s;
    EXPECT_EQ(HeardBy(3), cases[static_cast<size_t>(s)].to_ann) << s;
    EXPECT_EQ(HeardBy(4), cases[static_cast<size_t>(s)].to_others) << s;
    EXPECT_EQ(HeardBy(5), cases[static_cast<size_t>(s)].to_others) << s;
  }
  // None of the nine reactions touches the seat or the money, whatever the warnings threaten.
  EXPECT_EQ(Status(3), table::SeatStatus::kWaiting);
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_THAT(ConsoleLines(), IsEmpty());
}

TEST_F(ReactionTest, LowDrawsDoNothing) {
  Playing(3, "Ann", {"TS 7H"});
  // Each value is the only one queued, so a second draw would fail the test as well.
  for (int r = 0; r <= 7; ++r) React({r});
  EXPECT_THAT(HeardBy(3), IsEmpty());
  EXPECT_THAT(HeardBy(5), IsEmpty());
  EXPECT_EQ(Status(3), table::SeatStatus::kPlaying);
}

TEST_F(ReactionTest, AUserWhoDoesNotPlayIsNeitherWarnedNorThrownOutNorFined) {
  Guest(3, "Ann");
  // These pick the two warnings. Both draws are still used up although nothing is sent.
  React({13, 3});
  React({14, 4});
  React({8});
  React({9});
  EXPECT_THAT(HeardBy(3), IsEmpty());
  EXPECT_THAT(HeardBy(4), IsEmpty());
  // Only two values are queued: if a fine were drawn for a guest, the generator would report it.
  React({25, 1});  // the reaction still comes, the fine does not
  EXPECT_THAT(HeardBy(3), ElementsAre(Heard{"",
                                            "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at "
                                            "^A^lyou^A^o!"}));
  EXPECT_EQ(Balance(3), 1000);
  EXPECT_THAT(ConsoleLines(), IsEmpty());
}

TEST_F(ReactionTest, ThrowOutChargesEveryStandingStakeAndTheInsurance) {
  // A busted hand (paid when it busted) and a doubled 20, bet 10, insured: 20 + 5.
  Playing(3, "Ann", {"TS 7H 8C", "TD 5C 5S"});
  // Both hands are marked done, which shows that being finished does not spare a hand; only the
  // bust does.
  state().seats[3].hands[1].done = 1;
  state().seats[3].hands[2].done = 1;
  state().seats[3].hands[2].stake = 2;
  state().seats[3].insured = 1;
  React({8});
  EXPECT_EQ(Balance(3), 1000 - 25);
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
  EXPECT_EQ(Hand(3, 2), "TD5C5S") << "hands stay until the end of the game";
  // Ann was not in turn, so Cy keeps his.
  EXPECT_EQ(state().current_turn, 5);
  EXPECT_THAT(HeardBy(3), ElementsAre(Heard{"",
                                            "^A^nThe angry ^A^pblackjack dealer ^A^njust "
                                            "tossed ^A^pyou ^A^nout of the ^A^pblackjack^A^n "
                                            "game!"}));
  EXPECT_THAT(HeardBy(5), ElementsAre(Heard{"",
                                            "^A^nThe ^A^pblackjack dealer ^A^njust tossed "
                                            "^A^pAnn ^A^nout of the ^A^pblackjack^A^n game!"}));
  EXPECT_THAT(HeardBy(4), IsEmpty()) << "not at the table";
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann is dealt out of the blackjack game."));
}

TEST_F(ReactionTest, ThrowOutRoundsTheInsuranceUpAndSparesAWaitingUser) {
  Playing(3, "Ann", {"TS 7H"});
  // An odd bet shows the rounding: half of 15 is 7.5 and is charged as 8, which makes 23 in all.
  state().seats[3].bet = 15;
  state().seats[3].insured = 1;
  React({9});
  EXPECT_EQ(Balance(3), 1000 - 15 - 8);

  // Ann sits down again with her reduced balance of 977, so an unchanged balance proves that
  // nothing more was taken.
  Joined(3, "Ann");
  // The flag is set by hand to show that insurance is charged only to a playing seat.
  state().seats[3].insured = 1;
  React({8});
  EXPECT_EQ(Balance(3), 1000 - 15 - 8) << "waiting for the next game, nothing at stake";
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
}

TEST_F(ReactionTest, ThrowOutInOwnTurnPassesTheTurnOn) {
  Playing(3, "Ann", {"TS 7H"});
  // Replaces the turn given to Cy in the set-up.
  TurnOf(3);
  React({8});
  EXPECT_EQ(state().current_turn, 5);
  // The order counts: the removal is told before Cy is called to play.
  EXPECT_THAT(HeardBy(5), ElementsAre(Heard{"",
                                            "^A^nThe ^A^pblackjack dealer ^A^njust tossed "
                                            "^A^pAnn ^A^nout of the ^A^pblackjack^A^n game!"},
                                      Heard{"", "^A^mIt is your turn in ^A^pblackjack^A^m!"}));
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann is dealt out of the blackjack game.",
                                          "It is Cy's turn in blackjack."));

  // Cy is the last to act: the dealer's turn is due.
  TurnOf(5);
  random.queued.assign({9});
  // The helper acts only for node 3, so Cy's removal is called directly. Ann is already out, so
  // nobody is left to play and the turn becomes -1.
  DealerReaction(game(), 5);
  EXPECT_EQ(state().current_turn, -1);
}

TEST_F(ReactionTest, FineFollowsTheReaction) {
  Playing(3, "Ann", {"TS 7H"});
  state().seats[3].balance = 50;
  // 25 asks for a reaction and a fine, 1 picks the frown, and 0 gives (0 + 4) % 3 + 1 = 2
  // hundreds.
  React({25, 1, 0});
  // The third range proves that the fine is drawn after the reaction, not before it.
  EXPECT_THAT(random.ranges, ElementsAre(Range{0, 29}, Range{0, 8}, Range{0, 4}));
  EXPECT_EQ(Balance(3), 50 - 200) << "no floor under the balance";
  EXPECT_EQ(Status(3), table::SeatStatus::kPlaying);
  EXPECT_THAT(HeardBy(3),
              ElementsAre(Heard{"",
                                "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at "
                                "^A^lyou^A^o!"},
                          Heard{"",
                                "^A^nThe ^pblackjack dealer ^njust ^I^pfined^A you ^l200^n "
                                "CyberDollars!"}));
  EXPECT_THAT(HeardBy(5),
              ElementsAre(Heard{"",
                                "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at "
                                "^A^lAnn^A^o!"},
                          Heard{"",
                                "^A^nThe ^pblackjack dealer ^njust ^I^pfined^A Ann ^l200^n "
                                "CyberDollars!"}));
  EXPECT_THAT(HeardBy(4), ElementsAre(Heard{"",
                                            "^oThe ^A^lBlackjack Dealer ^A^ois frowning darkly at "
                                            "^A^lAnn^A^o!"}))
      << "the fine is for the table only";
  EXPECT_THAT(ConsoleLines(), ElementsAre("Ann has been fined 200CDs."));
}

TEST_F(ReactionTest, FineAmounts) {
  // Ann only waits for the next game here, which shows that a fine does not need a playing seat.
  Joined(3, "Ann");
  const std::vector<std::pair<int, int>> fines = {{0, 200}, {1, 300}, {2, 100}, {3, 200}, {4, 300}};
  for (const auto& [k, fine] : fines) {
    // The balance is put back each round so that the fines do not add up.
    state().seats[3].balance = 1000;
    React({25, 6, k});
    EXPECT_EQ(Balance(3), 1000 - fine) << k;
    EXPECT_THAT(ConsoleLines(), ElementsAre("Ann has been fined " + std::to_string(fine) + "CDs."));
  }
}

TEST_F(ReactionTest, TwoPhrasesGiveTwoReactionsAndAThrownOutUserIsNotWarnedAfter) {
  Playing(3, "Ann", {"TS 7H"});
  // The first phrase uses up 8 alone. The second draws 25 and 3, but that warning needs a user at
  // the table, and no third value is drawn for a fine.
  random.queued.assign({8, 25, 3});  // thrown out, then a warning and a fine that cannot come
  // Goes through the whole action path, so it also covers one reaction being run for each phrase
  // found.
  Act(3, "Ann just slapped the dealer across the back of the head!");
  EXPECT_THAT(random.queued, IsEmpty());
  EXPECT_EQ(Status(3), table::SeatStatus::kNotAtTable);
  // One standing hand at a bet of 10, charged once although two phrases were answered.
  EXPECT_EQ(Balance(3), 1000 - 10);
  EXPECT_THAT(HeardBy(3), ElementsAre(Heard{"",
                                            "^A^nThe angry ^A^pblackjack dealer ^A^njust "
                                            "tossed ^A^pyou ^A^nout of the ^A^pblackjack^A^n "
                                            "game!"}));
}

}  // namespace
}  // namespace commands
