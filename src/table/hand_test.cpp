/*
 * Pins the exact values and colour codes of card texts, and which node receives which lines from
 * ShowHands. Each case text goes through both HandValue and CardsDisplay. The fixture seats a
 * player on node 6 and gives the dealer two cards before each test, which then compares whole
 * strings.
 */
#include "table/hand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_game.h"

namespace table {
namespace {

using Strings = std::vector<std::string>;

TEST(HandValueTest, ValuesAndDisplayOfCardTexts) {
  struct Case {
    const char* cards;
    int value;
    const char* shown;
  };
  // AS6DKC adds up to 27 and falls to 17 as its ace drops to 1; JC9H5D has no ace to lower and
  // stays at 24.
  const Case cases[] = {
      {"", 0, ""},
      {"AS", 11, "^H^aAS^A^k "},
      {"AH", 11, "^H^eAH^A^k "},
      {"TS", 10, "^H^aTS^A^k "},
      {"ASAH", 12, "^H^aAS^A^k ^H^eAH^A^k "},
      {"ASKH", 21, "^H^aAS^A^k ^H^eKH^A^k "},
      {"AS6D", 17, "^H^aAS^A^k ^H^e6D^A^k "},
      {"AS6DKC", 17, "^H^aAS^A^k ^H^e6D^A^k ^H^aKC^A^k "},
      {"ASAH9D", 21, "^H^aAS^A^k ^H^eAH^A^k ^H^e9D^A^k "},
      {"KSQH2D", 22, "^H^aKS^A^k ^H^eQH^A^k ^H^e2D^A^k "},
      {"ASAHADAC7S", 21, "^H^aAS^A^k ^H^eAH^A^k ^H^eAD^A^k ^H^aAC^A^k ^H^a7S^A^k "},
      {"JC9H5D", 24, "^H^aJC^A^k ^H^e9H^A^k ^H^e5D^A^k "},
      {"ASK", 11, "^H^aAS^A^k "},  // a letter left over counts for nothing
      {"KX", 10, "^H^a  ^A^k"},    // an unknown suit shows as a blank place
      {"XS5C", 5, "^H^aXS^A^k ^H^a5C^A^k "},
  };
  for (const Case& c : cases) {
    // Names the cards when a check fails, since all cases share the same two lines.
    SCOPED_TRACE(c.cards);
    EXPECT_EQ(HandValue(c.cards), c.value);
    EXPECT_EQ(CardsDisplay(c.cards).str(), c.shown);
  }
}

class ShowHandsTest : public testing::GameTest {
 protected:
  static constexpr int kNode = 6;
  void SetUp() override {
    Seat(kNode, "Ann");
    state().dealer_hand = "KD5C";
  }
  // The 10 is the king's value alone, and the blank place stands for the hidden 5C.
  static constexpr const char* kDealerLine =
      "^A^nDealer's cards: ^H^eKD^A^k ^H^a  ^A^n  (^A^p10^A^n)";
};

TEST_F(ShowHandsTest, OneHandIsShownAlsoWhenDone) {
  Hands(kNode, {"9H7C"});
  const Strings expected = {kDealerLine,
                            "^A^nYour cards:     ^H^e9H^A^k ^H^a7C^A^k  ^A^n(^A^p16^A^n)"};
  ShowHands(game(), kNode);
  EXPECT_EQ(Texts(kNode), expected);

  // The same list is expected again, not twice over, so Texts must return just what arrived since
  // its last call.
  state().seats[kNode].hands[1].done = 1;
  ShowHands(game(), kNode);
  EXPECT_EQ(Texts(kNode), expected);
}

TEST_F(ShowHandsTest, SeveralHandsLeaveOutThoseThatAreDone) {
  // Replaces the fixture's king with an ace, which counts 11 as a lone up card.
  state().dealer_hand = "AS5C";
  Hands(kNode, {"8S8D4C", "8HKSQD", "8CAH"});
  state().seats[kNode].hands[2].done = 1;
  ShowHands(game(), kNode);
  const Strings expected = {
      "^A^nDealer's cards: ^H^aAS^A^k ^H^a  ^A^n  (^A^p11^A^n)",
      "^A^nHand #1:      ^H^a8S^A^k ^H^e8D^A^k ^H^a4C^A^k  ^A^n(^A^p20^A^n)",
      "^A^nHand #3:      ^H^a8C^A^k ^H^eAH^A^k  ^A^n(^A^p19^A^n)",
  };
  EXPECT_EQ(Texts(kNode), expected);

  // With all three hands done, the dealer's line is still sent, and nothing follows it.
  state().seats[kNode].hands[1].done = 1;
  state().seats[kNode].hands[3].done = 1;
  ShowHands(game(), kNode);
  EXPECT_EQ(Texts(kNode), Strings{expected[0]});
}

TEST_F(ShowHandsTest, SendsSystemTextsWithoutSenderToTheNodeOnly) {
  // A second player at the table makes the last check count: a text sent to the whole table would
  // reach node 7 too.
  Seat(7, "Bob");
  Hands(kNode, {"9H7C"});
  ShowHands(game(), kNode);
  for (const kav::Message& m : Received(kNode)) {
    EXPECT_EQ(m.type, kav::kSystemText);
    EXPECT_EQ(m.from_node, kNode);
    EXPECT_EQ(m.to_node, -1);
    EXPECT_EQ(m.sender, "");
  }
  EXPECT_TRUE(Texts(7).empty());
}

}  // namespace
}  // namespace table
