/*
 * Checks the text side of the "/BJ" commands on plain strings, with no table or host behind it.
 * Typed text is normalised first and selected afterwards, so the selection tests write their texts
 * the way normalising leaves them, but for one lower-case case. They run lists of expected results
 * through a loop that names the text when a case fails. The last two tests cover public lines and
 * action texts, which go through functions of their own.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace commands {
namespace {

// However the blanks fall, "hit 2", "HIT2" and "h i t 2" end as the same text, which is why the
// command table needs only forms without blanks.
TEST(CommandTableTest, NormalisingUpperCasesLettersAndDropsEveryBlank) {
  EXPECT_EQ(NormaliseCommand("hit 2").str(), "HIT2");
  EXPECT_EQ(NormaliseCommand("HIT2").str(), "HIT2");
  EXPECT_EQ(NormaliseCommand("h i t 2").str(), "HIT2");
  EXPECT_EQ(NormaliseCommand("bet 50").str(), "BET50");
  EXPECT_EQ(NormaliseCommand("  b e t   $6a ").str(), "BET$6A");
  // Only "a" to "z" change, and only the blank goes: tabs and other bytes stay as they are.
  EXPECT_EQ(NormaliseCommand("on\t\xe9!").str(), "ON\t\xe9!");
}

// One text and what SelectCommand must make of it. The keyword test leaves the amount unchecked
// and the bet test leaves the hand unchecked.
struct Selection {
  std::string text;
  Command command;
  int hand;
  std::string amount;
};

// These texts are whole words. The bare keywords HIT, SPLIT and DOUBLE give hand 1, while the
// other commands leave the hand at 0.
TEST(CommandTableTest, EveryRowWithEveryAliasInItsOrder) {
  const std::vector<Selection> cases = {
      {"ON", Command::kOn, 0, ""},         {"OFF", Command::kOff, 0, ""},
      {"INSURE", Command::kInsure, 0, ""}, {"INSURANCE", Command::kInsure, 0, ""},
      {"INSUR", Command::kInsure, 0, ""},  {"INS", Command::kInsure, 0, ""},
      {"INSUER", Command::kInsure, 0, ""}, {"STAY", Command::kStay, 0, ""},
      {"STA", Command::kStay, 0, ""},      {"STY", Command::kStay, 0, ""},
      {"SAY", Command::kStay, 0, ""},      {"TAY", Command::kStay, 0, ""},
      {"STYA", Command::kStay, 0, ""},     {"STAYU", Command::kStay, 0, ""},
      {"STAND", Command::kStay, 0, ""},    {"HAND", Command::kHand, 0, ""},
      {"HAN", Command::kHand, 0, ""},      {"HADN", Command::kHand, 0, ""},
      {"AHND", Command::kHand, 0, ""},     {"CD", Command::kCd, 0, ""},
      {"$", Command::kCd, 0, ""},          {"HIT", Command::kHit, 1, ""},
      {"HELP", Command::kHelp, 0, ""},     {"!", Command::kHelp, 0, ""},
      {"?", Command::kHelp, 0, ""},        {"COMMANDS", Command::kHelp, 0, ""},
      {"SPLIT", Command::kSplit, 1, ""},   {"DOUBLE", Command::kDouble, 1, ""},
      {"TURN", Command::kTurn, 0, ""},     {"TUR", Command::kTurn, 0, ""},
      {"TUNR", Command::kTurn, 0, ""},     {"SCAN", Command::kScan, 0, ""},
      {"SCA", Command::kScan, 0, ""},      {"SCNA", Command::kScan, 0, ""},
      {"BET", Command::kShowBet, 0, ""},   {"BTE", Command::kShowBet, 0, ""},
  };
  for (const Selection& c : cases) {
    const SelectedCommand selected = SelectCommand(c.text);
    EXPECT_EQ(selected.command, c.command) << c.text;
    EXPECT_EQ(selected.hand, c.hand) << c.text;
    EXPECT_EQ(selected.amount.str(), c.amount) << c.text;
  }
}

// The keyword is matched as a prefix and one character after it is read: HIT12 gives hand 1 and
// the "2" is dropped. A character that is no digit gives 0, just as the digit 0 does, so HITX and
// HIT0 select the same thing. The short form is rewritten before the DOUBLE row sees it: DD23
// becomes DOUBLE2, hand 2, and DDX becomes DOUBLEX, hand 0.
TEST(CommandTableTest, KeywordRowsTakeTheOneCharacterAfterTheKeyword) {
  const std::vector<Selection> cases = {
      {"HIT2", Command::kHit, 2, ""},
      {"HIT9", Command::kHit, 9, ""},
      {"HIT0", Command::kHit, 0, ""},
      {"HIT12", Command::kHit, 1, ""},
      {"HIT2X", Command::kHit, 2, ""},
      {"HITX", Command::kHit, 0, ""},
      {"HITME", Command::kHit, 0, ""},
      {"SPLIT3", Command::kSplit, 3, ""},
      {"SPLITTING", Command::kSplit, 0, ""},
      {"DOUBLE2", Command::kDouble, 2, ""},
      {"DOUBLEDOWN", Command::kDouble, 0, ""},
      // The short form keeps only its third character.
      {"DD", Command::kDouble, 1, ""},
      {"DD2", Command::kDouble, 2, ""},
      {"DD3", Command::kDouble, 3, ""},
      {"DD23", Command::kDouble, 2, ""},
      {"DDX", Command::kDouble, 0, ""},
  };
  for (const Selection& c : cases) {
    const SelectedCommand selected = SelectCommand(c.text);
    EXPECT_EQ(selected.command, c.command) << c.text;
    EXPECT_EQ(selected.hand, c.hand) << c.text;
  }
}

// BET counts as a prefix only when something follows it, and that rest is handed on unread, so
// BETTER sets a bet of "TER" for a later step to judge. BTE is an alias of the whole word only, so
// BTE50 meets no row. The empty text must select nothing although the rows' unused entries are
// empty too; without the check that skips them it would equal one in the first row and come out as
// ON.
TEST(CommandTableTest, BetWithAnAmountAndTextsThatMeetNoRow) {
  const std::vector<Selection> cases = {
      {"BET50", Command::kSetBet, 0, "50"},
      {"BET$64", Command::kSetBet, 0, "$64"},
      {"BET-5", Command::kSetBet, 0, "-5"},
      {"BETTER", Command::kSetBet, 0, "TER"},
      {"BTE50", Command::kNone, 0, ""},
      {"", Command::kNone, 0, ""},
      {"HELLO", Command::kNone, 0, ""},
      {"ONE", Command::kNone, 0, ""},
      {"OFFON", Command::kNone, 0, ""},
      {"HI", Command::kNone, 0, ""},
      {"D", Command::kNone, 0, ""},
      {"DOUBL", Command::kNone, 0, ""},
      {"SPLI", Command::kNone, 0, ""},
      {"CD5", Command::kNone, 0, ""},
      {"BE", Command::kNone, 0, ""},
      {"on", Command::kNone, 0, ""},  // the table sees normalised texts only
  };
  for (const Selection& c : cases) {
    const SelectedCommand selected = SelectCommand(c.text);
    EXPECT_EQ(selected.command, c.command) << c.text;
    EXPECT_EQ(selected.amount.str(), c.amount) << c.text;
  }
}

// Letter case is folded before the comparison, but blanks are not touched.
TEST(CommandTableTest, MissedSlashHintNeedsTheWholeLine) {
  for (const char* form : {"bj bet", "bj $", "bj cd", "bj double", "bj double2", "bj hand",
                           "bj help", "bj hit", "bj hit 2", "bj insure", "bj off", "bj on",
                           "bj scan", "bj split", "bj stay", "bj turn", "BJ TURN", "Bj Hit 2"}) {
    EXPECT_TRUE(IsMissedSlashForm(form)) << form;
  }
  // Near misses of the listed forms. The blank decides in both directions: "bj hit 2" and "bj
  // double2" are forms, while "bj hit2" and "bj double 2" are not. A bet with its amount is no
  // form either, only the bare "bj bet".
  for (const char* line : {"bj hit 3", "bj bet 50", "bj  on", " bj on", "bj on ", "bj double 2",
                           "bj hit2", "bj", "bj ins", "/bj on", "bj on please", ""}) {
    EXPECT_FALSE(IsMissedSlashForm(line)) << line;
  }
}

TEST(CommandTableTest, EachAbusePhraseCountsOnceWhereverItStands) {
  for (const char* phrase : {"just barfed ALL OVER",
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
                             "just poked"}) {
    // Starting from a Text makes this a joining of texts; two plain character pointers cannot be
    // added. A count of exactly 1 also shows that no phrase contains another, which would draw two
    // reactions for one action.
    EXPECT_EQ(AbusePhrasesFound(Text("Zed ") + phrase + " the dealer"), 1) << phrase;
  }
  // "just slapped" and "across the back of the head!" are separate phrases, so one sentence scores
  // both.
  EXPECT_EQ(AbusePhrasesFound("Zed just slapped the dealer across the back of the head!"), 2);
  EXPECT_EQ(AbusePhrasesFound("Zed just shot the dealer with a disruptor!"), 2);
  // Each phrase is only looked for, not counted through the text, so the repeat adds nothing.
  EXPECT_EQ(AbusePhrasesFound("Zed just poked and just poked again"), 1);
  EXPECT_EQ(AbusePhrasesFound("Zed Just slapped the dealer"), 0);
  // The phrase has "ALL OVER" in capitals, and action texts are compared as they stand.
  EXPECT_EQ(AbusePhrasesFound("Zed just barfed all over the dealer"), 0);
  EXPECT_EQ(AbusePhrasesFound("Zed waves at the dealer"), 0);
  EXPECT_EQ(AbusePhrasesFound(""), 0);
}

}  // namespace
}  // namespace commands
