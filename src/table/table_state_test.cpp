/*
 * Checks the operations on the table's state: resetting it, drawing from the shoe, the questions
 * asked about a node's hands, adding a card, changing a balance, and the random numbers behind the
 * draws. The tests that need a table build a TableState on the heap, bring it to a known state,
 * make the call and read the fields back. ScriptedRandom feeds the draws where the exact order of
 * numbers matters, and a seeded SystemRandom where thousands of draws must keep one rule. Seats,
 * hands and decks are counted from 1 throughout.
 */
#include "table/table_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/test_game.h"
#include "table/random.h"
#include "table/shoe.h"

namespace table {
namespace {

using testing::ScriptedRandom;

// The 52 cards of a deck, in rank order, as one text.
std::string FullDeck() {
  // The suit changes fastest, so the text starts with the four aces and has 104 characters, two to
  // a card. The draw test relies on this order: cut after 88 characters, it lacks exactly the
  // queens and the kings.
  std::string deck;
  for (char rank : std::string_view(kRankLetters)) {
    for (char suit : std::string_view(kSuitLetters)) deck += {rank, suit};
  }
  return deck;
}

TEST(ResetTableTest, SetsEveryNodeAndEmptiesTheShoeButLeavesTheGameAlone) {
  auto table = std::make_unique<TableState>();
  table->game_in_progress = true;
  table->seconds_counter = 7;
  table->current_turn = -1;
  table->dealer_hand = "ASKD";
  // Every seat field checked below gets a value that the reset does not give, so a field
  // ResetTable passed over would show.
  for (size_t n : {size_t{1}, size_t{128}, size_t{255}}) {
    table->seats[n].status = SeatStatus::kPlaying;
    table->seats[n].balance = -40;
    table->seats[n].bet = 55;
    table->seats[n].insured = true;
    table->seats[n].hand_count = 6;
    for (size_t h = 1; h <= kMaxHands; ++h) {
      table->seats[n].hands[h].cards = "9S9D";
      table->seats[n].hands[h].stake = 2;
      table->seats[n].hands[h].done = true;
    }
  }
  for (size_t d = 1; d <= kDecks; ++d) table->shoe[d] = "2C3C";

  ResetTable(*table);

  for (size_t n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(table->seats[n].status, SeatStatus::kNotAtTable);
    EXPECT_EQ(table->seats[n].balance, 1000);
    EXPECT_EQ(table->seats[n].bet, 10);
    EXPECT_FALSE(table->seats[n].insured);
    EXPECT_EQ(table->seats[n].hand_count, 0);
    for (size_t h = 1; h <= kMaxHands; ++h) {
      EXPECT_TRUE(table->seats[n].hands[h].cards.empty());
      EXPECT_EQ(table->seats[n].hands[h].stake, 1);
      EXPECT_FALSE(table->seats[n].hands[h].done);
    }
  }
  for (size_t d = 1; d <= kDecks; ++d) EXPECT_TRUE(table->shoe[d].empty()) << d;
  // ResetTable touches only the seats and the shoe here; a caller that also wants a fresh turn,
  // counter or dealer's hand has to set them itself.
  EXPECT_TRUE(table->game_in_progress);
  EXPECT_EQ(table->seconds_counter, 7);
  EXPECT_EQ(table->current_turn, -1);
  EXPECT_EQ(table->dealer_hand, "ASKD");
}

TEST(ResetTableTest, TakesTheBalanceAndTheBetFromTheTablesSettingsAndKeepsThem) {
  auto table = std::make_unique<TableState>();
  table->settings.starting_balance = 250;
  table->settings.default_bet = 5;
  // Copied before the call, because ResetTable works on the same object and could otherwise change
  // the settings unnoticed.
  const TableSettings settings = table->settings;
  ResetTable(*table);
  for (size_t n : {size_t{1}, size_t{128}, size_t{255}}) {
    EXPECT_EQ(table->seats[n].balance, 250) << n;
    EXPECT_EQ(table->seats[n].bet, 5) << n;
  }
  EXPECT_EQ(table->settings, settings);
}

class DrawCardTest : public ::testing::Test {
 protected:
  // The initializer of table_ runs before this body, so the table already exists when it is reset.
  DrawCardTest() { ResetTable(*table_); }
  TableState& table() { return *table_; }
  std::unique_ptr<TableState> table_ = std::make_unique<TableState>();
  ScriptedRandom random_;
};

TEST_F(DrawCardTest, DrawsRankThenSuitAgainUntilTheCardIsNotInTheChosenDeck) {
  table().shoe[3] = "ASKH";
  table().shoe[1] = "2D";  // another deck's record does not count
  // Deck 3 once; then AS (rank 1, suit 3) and KH (13, 1) are refused, 2D (2, 2) is taken.
  random_.Queue({3, 1, 3, 13, 1, 2, 2});
  EXPECT_EQ(DrawCard(table(), random_), "2D");
  // The seven numbers are one deck and three pairs of rank and suit; an empty queue shows that a
  // refused card does not make DrawCard choose a new deck.
  EXPECT_TRUE(random_.Exhausted());
  EXPECT_EQ(table().shoe[3], "ASKH2D");
  EXPECT_EQ(table().shoe[1], "2D");
}

TEST_F(DrawCardTest, EmptiesADeckAtItsFortySixthCardAndStillReturnsIt) {
  const std::string deck = FullDeck();
  table().shoe[2] = deck.substr(0, 88);  // 44 cards: AH to JC; QH, QD, ... remain
  random_.Queue({2, 12, 1});             // QH: the 45th card stays recorded
  EXPECT_EQ(DrawCard(table(), random_), "QH");
  // 90 characters are 45 cards, the fullest record a draw leaves behind.
  EXPECT_EQ(table().shoe[2].size(), 90u);

  random_.Queue({2, 12, 1, 12, 2});  // QH is refused, QD becomes the 46th card
  EXPECT_EQ(DrawCard(table(), random_), "QD");
  // The 46th card empties the record instead of joining it, so QD itself is not remembered either.
  EXPECT_TRUE(table().shoe[2].empty());

  random_.Queue({2, 12, 2});  // with the deck emptied, QD can come again at once
  EXPECT_EQ(DrawCard(table(), random_), "QD");
  EXPECT_EQ(table().shoe[2], "QD");
  EXPECT_TRUE(random_.Exhausted());
}

// Records the deck chosen for each card so that the test can check each draw against the record
// its deck held before it.
class WatchedRandom final : public Random {
 public:
  // Only the first call after ExpectDeck can set deck, and the flag falls whatever that call's
  // range was. A later draw of a rank or suit therefore cannot overwrite it, even if its range
  // were also 1 to kDecks.
  int Uniform(int low, int high) override {
    int value = inner_.Uniform(low, high);
    if (low == 1 && high == kDecks && expect_deck_) deck = value;
    expect_deck_ = false;
    return value;
  }
  void ExpectDeck() { expect_deck_ = true; }
  int deck = 0;

 private:
  // The fixed seed lets a failing draw number come up again on the next run.
  SystemRandom inner_{20240601};
  bool expect_deck_ = false;
};

TEST_F(DrawCardTest, NeverReturnsACardRecordedInItsDeckOverManyDraws) {
  WatchedRandom random;
  for (int i = 0; i < 3000; ++i) {
    // DrawCard changes the shoe in place, so the record to compare with has to be copied before
    // each draw.
    const TableState before = table();
    random.ExpectDeck();
    const Text card = DrawCard(table(), random);
    ASSERT_EQ(card.size(), 2u);
    ASSERT_NE(std::string_view(kRankLetters).find(card[0]), std::string_view::npos);
    ASSERT_NE(std::string_view(kSuitLetters).find(card[1]), std::string_view::npos);
    const Text& old_deck = before.shoe[static_cast<size_t>(random.deck)];
    ASSERT_FALSE(old_deck.Contains(card)) << "draw " << i << " deck " << random.deck;
    const Text& new_deck = table().shoe[static_cast<size_t>(random.deck)];
    // With 45 cards recorded, the one just drawn is the 46th and the deck must now be empty; below
    // that, the record grows by exactly the drawn card.
    if (old_deck.size() == 90) {
      ASSERT_TRUE(new_deck.empty());
    } else {
      ASSERT_EQ(new_deck, old_deck + card);
    }
  }
}

// One node's hands and the two answers expected for them. The first text in hands becomes hand 1,
// matching the numbers in done.
struct HandsCase {
  const char* name;
  std::vector<std::string> hands;
  std::vector<int> done;  // hand numbers marked done
  bool all_done;
  bool can_split;
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name in its
// messages, where it would otherwise dump the struct's bytes.
void PrintTo(const HandsCase& c, std::ostream* os) {
  *os << c.name;
}

class HandsTest : public ::testing::TestWithParam<HandsCase> {};

TEST_P(HandsTest, AllHandsDoneAndCanSplit) {
  const HandsCase& c = GetParam();
  auto table = std::make_unique<TableState>();
  ResetTable(*table);
  const size_t node = 42;
  table->seats[node].hand_count = static_cast<uint8_t>(c.hands.size());
  for (size_t h = 0; h < c.hands.size(); ++h) table->seats[node].hands[h + 1].cards = c.hands[h];
  for (int h : c.done) table->seats[node].hands[static_cast<size_t>(h)].done = true;
  EXPECT_EQ(AllHandsDone(*table, 42), c.all_done);
  EXPECT_EQ(CanSplit(*table, 42), c.can_split);
}

// AllHandsDone is true for a node without hands, as there is none left open. CanSplit is expected
// to hold for up to five hands of two cards each, whether marked done or not; a sixth hand or a
// third card in any hand ends it. It is not told which hand is meant, so matching ranks play no
// part: 8C2H does not prevent a split.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandsTest,
    ::testing::Values(
        HandsCase{"NoHands", {}, {}, true, true},
        HandsCase{"OneOpenPair", {"8S8D"}, {}, false, true},
        HandsCase{"OneDone", {"8S8D"}, {1}, true, true},
        HandsCase{"FiveOfTwoCards", {"8S8D", "8C2H", "8H3D", "8D4C", "9S9H"}, {}, false, true},
        HandsCase{
            "SixOfTwoCards", {"8S8D", "8C2H", "8H3D", "8D4C", "9S9H", "9C2C"}, {}, false, false},
        HandsCase{"ThirdCardInAnotherHand", {"8S8D", "8C2H5S"}, {}, false, false},
        HandsCase{"OneOfTwoDone", {"8S8D", "8C2H5SKD"}, {2}, false, false},
        HandsCase{"SixAllDone",
                  {"8S8D", "8C2H", "8H3D", "8D4C", "9S9H", "9C2C"},
                  {1, 2, 3, 4, 5, 6},
                  true,
                  false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AddCardToHandTest, KeepsTwelveCards) {
  Text hand;
  for (int i = 0; i < 11; ++i) AddCardToHand(hand, "AS");
  AddCardToHand(hand, "2D");
  EXPECT_EQ(hand.size(), 24u);
  EXPECT_TRUE(hand.view().ends_with("AS2D"));
  // A thirteenth card is dropped without an error and the first twelve stay as they were.
  AddCardToHand(hand, "3C");
  EXPECT_EQ(hand.size(), 24u);
  EXPECT_TRUE(hand.view().ends_with("AS2D"));
}

TEST(ChangeBalanceTest, AddsAndStopsAtTheLimits) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  struct Case {
    int32_t before;
    int64_t amount;
    int32_t after;
  };
  // A balance may fall below zero (5 - 23 = -18) but is held within 32 bits: kMax - 3 plus 10
  // gives kMax. The 64-bit extremes check that the amount is not cut to 32 bits before it is
  // added.
  const Case cases[] = {
      {1000, 15, 1015},     {5, -23, -18},         {kMax - 3, 3, kMax},
      {kMax - 3, 10, kMax}, {kMin + 2, -10, kMin}, {kMax, kMin64, kMin},
      {kMin, kMax64, kMax}, {kMax, -1, kMax - 1},  {-7, 0, -7},
  };
  auto table = std::make_unique<TableState>();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " + " << c.amount);
    table->seats[255].balance = c.before;
    ChangeBalance(*table, 255, c.amount);
    EXPECT_EQ(table->seats[255].balance, c.after);
  }
}

TEST(SystemRandomTest, StaysInRangeReachesBothEndsAndIsSeededAnew) {
  SystemRandom random;
  bool low = false;
  bool high = false;
  // Each value has a chance of 1 in 6, so 2000 draws miss a given end with a chance of (5/6)^2000,
  // about 1 in 10^158.
  for (int i = 0; i < 2000; ++i) {
    const int value = random.Uniform(1, 6);
    ASSERT_GE(value, 1);
    ASSERT_LE(value, 6);
    low = low || value == 1;
    high = high || value == 6;
  }
  EXPECT_TRUE(low);
  EXPECT_TRUE(high);

  // Two generators made at once must not deal the same shoe: 1 in 2^600 to fail by chance.
  SystemRandom first;
  SystemRandom second;
  std::vector<int> a;
  std::vector<int> b;
  // Twenty draws of about 30 bits each give the 600 bits in the figure above.
  for (int i = 0; i < 20; ++i) {
    a.push_back(first.Uniform(0, 1 << 30));
    b.push_back(second.Uniform(0, 1 << 30));
  }
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace table
