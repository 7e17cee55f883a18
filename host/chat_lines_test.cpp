/*
 * Checks the action texts, the lookup of people by name, the parsing of typed lines and the
 * display of arriving messages. The functions are called directly with small hand-made people and
 * messages, so no host has to run. The action checks loop over the program's own verb table, so a
 * verb added there is checked too.
 */
#include "chat_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions.h"

namespace kav {
namespace {

// The phrases that users of the host produce with their hostile actions.
const std::vector<std::string> kPhrases = {"just barfed ALL OVER",
                                           "just bonked",
                                           "is booting",
                                           "with a disruptor!",
                                           "just tossed a grenade!",
                                           "is hitting",
                                           "is kicking the life out of",
                                           "with a mushroom cloud!",
                                           "a phaser and blasted",
                                           "is punching",
                                           "just shot",
                                           "just slapped",
                                           "across the back of the head!",
                                           "just spit on",
                                           "is stripping",
                                           "just zapped",
                                           "just bashed",
                                           "just stapled",
                                           "just killed",
                                           "just elbowed",
                                           "just poked"};

// Works both ways: each phrase must come from at least one hostile verb, and no harmless verb may
// produce one. A hostile verb without a phrase from the list does not fail here.
TEST(KavsimActions, HostileActionsCarryEveryPhraseAndHarmlessOnesNone) {
  for (const std::string& phrase : kPhrases) {
    bool found = false;
    for (const ActionVerb* v : HostileVerbs()) {
      found = found || ActionText(*v, "Ann", "Blackjack Dealer").find(phrase) != std::string::npos;
    }
    EXPECT_TRUE(found) << phrase;
  }
  for (const ActionVerb& v : ActionVerbs()) {
    std::string text = ActionText(v, "Ann", "Blackjack Dealer");
    EXPECT_NE(text.find("Ann"), std::string::npos) << v.word;
    EXPECT_NE(text.find("Blackjack Dealer"), std::string::npos) << v.word;
    if (v.hostile) continue;
    for (const std::string& phrase : kPhrases) {
      EXPECT_EQ(text.find(phrase), std::string::npos) << v.word << ": " << phrase;
    }
  }
  EXPECT_EQ(ActionText(*FindVerb("SLAP"), "Ann", "Blackjack Dealer"),
            "Ann just slapped Blackjack Dealer across the back of the head!");
  EXPECT_EQ(FindVerb("tickle"), nullptr);
}

TEST(KavsimActions, TargetsAreFoundByNameDealerWordOrUniquePrefix) {
  const std::vector<HostPerson> people = {
      {1, "Blackjack Dealer", true}, {2, "Annabel", false}, {3, "Ann", false}, {4, "Bob", false}};
  // 0 stands for nobody found, which works because the people above have nodes 1 to 4.
  auto node = [&](const char* who) {
    auto p = FindPerson(people, who);
    return p ? p->node : 0;
  };
  EXPECT_EQ(node("ann"), 3);  // a whole name before a prefix
  EXPECT_EQ(node("annab"), 2);
  EXPECT_EQ(node("an"), 0);  // two people begin so
  EXPECT_EQ(node("Blackjack Dealer"), 1);
  EXPECT_EQ(node("dealer"), 1);
  EXPECT_EQ(node("BJ"), 1);
  EXPECT_EQ(node("bo"), 4);
  EXPECT_EQ(node("carl"), 0);
  // Empty text is a prefix of all four names, yet must find nobody.
  EXPECT_EQ(node(""), 0);

  // Here the name stands somewhere inside a sentence, whereas FindPerson gets the text as the name
  // itself.
  auto mentioned = [&](const char* text) {
    auto p = FindMentioned(people, text);
    return p ? p->node : 0;
  };
  EXPECT_EQ(mentioned("just bashed annabel twice"), 2);  // the longest name that fits
  EXPECT_EQ(mentioned("just bashed the dealer"), 1);
  EXPECT_EQ(mentioned("waves"), 0);
}

TEST(KavsimChat, TypedLines) {
  using Kind = ChatLine::Kind;
  struct Case {
    const char* typed;
    Kind kind;
    const char* text;
  };
  // The dealer's words keep their case and lose their outer blanks, while an unknown command gives
  // back only its word, without what follows.
  const Case cases[] = {
      {"/bj hit 2", Kind::kDealer, "hit 2"},
      {"/BJ   On  ", Kind::kDealer, "On"},
      {"/Bj", Kind::kDealer, ""},
      {"/bjhand", Kind::kDealer, "hand"},  // the dealer's own forms, glued or spaced
      {"/BJHAND", Kind::kDealer, "HAND"},
      {"/Bj  Hand", Kind::kDealer, "Hand"},
      {"/bjhit 2", Kind::kDealer, "hit 2"},
      {"/bjx", Kind::kDealer, "x"},
      {"bj hit", Kind::kPublic, "bj hit"},
      {"hello /bj on", Kind::kPublic, "hello /bj on"},
      {"/Slap Blackjack Dealer", Kind::kAct, "Blackjack Dealer"},
      {"/me just bashed the dealer", Kind::kMe, "just bashed the dealer"},
      {"/QUIT", Kind::kQuit, ""},
      {"/who", Kind::kWho, ""},
      {"   ", Kind::kEmpty, ""},
      {"/frobnicate x", Kind::kUnknown, "frobnicate"},
  };
  for (const Case& c : cases) {
    ChatLine line = ParseChatLine(c.typed);
    EXPECT_EQ(line.kind, c.kind) << c.typed;
    EXPECT_EQ(line.text, c.text) << c.typed;
  }
  // Compares pointers: both lookups must lead to the same entry of the verb table.
  EXPECT_EQ(ParseChatLine("/slap x").verb, FindVerb("slap"));
}

TEST(KavsimChat, ArrivingMessagesAreShownForTheirType) {
  // No width is passed, so the default 0 leaves the lines unwrapped, and with Colour::kNone the
  // expected texts are plain.
  auto shown = [](int type, const char* sender, const char* text) {
    Message m;
    m.type = type;
    m.sender = sender;
    m.text = text;
    return DescribeMessage(m, Colour::kNone);
  };
  // The \b in the sender is a backspace: it takes away the J, and the B left over joins "lackjack
  // Dealer". The raw name still starts with BJ, which is what DealerWatch looks for.
  EXPECT_EQ(shown(kLogOn, "BJ\blackjack Dealer", ""), "*** Blackjack Dealer has arrived.");
  // Codes such as ^A^m must vanish in the middle of a name as well as at its start.
  EXPECT_EQ(shown(kLogOff, "^A^mThe ^A^pBlackjack Dealer", ""),
            "*** The Blackjack Dealer has left.");
  EXPECT_EQ(shown(kDropped, "Bob", ""), "*** Bob has lost the line.");
  EXPECT_EQ(shown(kPrivate, "^A^pThe blackjack dealer",
                  "You missed a \"^A^k/^A^o\" in your blackjack command."),
            "(private) The blackjack dealer: You missed a \"/\" in your blackjack command.");
  EXPECT_EQ(shown(kPublicText, "Ann", "hi all"), "Ann: hi all");
  EXPECT_EQ(shown(kSystemText, "", "^A^nOk, you stay."), "Ok, you stay.");
  EXPECT_EQ(shown(kAction, "Ann", "Ann waves."), "Ann waves.");
  // 42 reaches the default branch of DescribeMessage, so a type without a case of its own is still
  // shown.
  EXPECT_EQ(shown(42, "Ann", "odd"), "[message type 42] Ann: odd");
}

TEST(KavsimChat, ArrivingMessagesAreWrappedWholeAndTheSendersColourStaysHis) {
  Message m;
  m.type = kPublicText;
  // These are code page 437 bytes: \x89 is ë and \x82 is é. The blank after \x82 also ends the
  // escape, which would otherwise take in the "a" of "au" as a hex digit.
  m.sender = "^A^pZo\x89";
  m.text = "caf\x82 au lait";
  // "Zoë: café" takes 9 columns and " au" would make it 12, over the width of 11, so the line
  // breaks there. The name counts towards the width.
  EXPECT_EQ(DescribeMessage(m, Colour::kNone, 11), "Zoë: café\nau lait");
  // The name's colour ends with the name; the text starts in the default colour.
  EXPECT_EQ(DescribeMessage(m, Colour::kAnsi), "\033[0;97;40mZoë\033[0m: café au lait");
}

}  // namespace
}  // namespace kav
