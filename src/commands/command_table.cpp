#include "commands/command_table.h"

#include <array>

namespace commands {
namespace {

enum class RowTest {
  kEquals,         // the text equals one of the row's texts
  kKeyword,        // the text begins with the row's keyword; the hand number follows it
  kShortDouble,    // the text begins with texts[0]: it becomes texts[1] and its own 3rd character
  kBetWithAmount,  // the text begins with texts[0] and goes on: the rest is the amount
};

struct Row {
  RowTest test;
  std::array<std::string_view, 8> texts;  // unused entries stay empty
  Command command;
};

// The command table, tested from the top. No text can meet two rows that select a command, so
// the first row met decides; the short double row only rewrites the text for the row after it.
constexpr std::array<Row, 16> kCommandTable{{
    {RowTest::kEquals, {"ON"}, Command::kOn},
    {RowTest::kEquals, {"OFF"}, Command::kOff},
    {RowTest::kEquals, {"INSURE", "INSURANCE", "INSUR", "INS", "INSUER"}, Command::kInsure},
    {RowTest::kEquals,
     {"STAY", "STA", "STY", "SAY", "TAY", "STYA", "STAYU", "STAND"},
     Command::kStay},
    {RowTest::kEquals, {"HAND", "HAN", "HADN", "AHND"}, Command::kHand},
    {RowTest::kEquals, {"CD", "$"}, Command::kCd},
    {RowTest::kKeyword, {"HIT"}, Command::kHit},
    {RowTest::kEquals, {"HELP", "!", "?", "COMMANDS"}, Command::kHelp},
    {RowTest::kKeyword, {"SPLIT"}, Command::kSplit},
    {RowTest::kShortDouble, {"DD", "DOUBLE"}, Command::kNone},
    {RowTest::kKeyword, {"DOUBLE"}, Command::kDouble},
    {RowTest::kEquals, {"TURN", "TUR", "TUNR"}, Command::kTurn},
    {RowTest::kEquals, {"SCAN", "SCA", "SCNA"}, Command::kScan},
    {RowTest::kEquals, {"BET", "BTE"}, Command::kShowBet},
    {RowTest::kBetWithAmount, {"BET"}, Command::kSetBet},
    {RowTest::kEquals, {"TOP"}, Command::kTop},  // answered only with the bank on
}};

constexpr std::array<std::string_view, 16> kMissedSlashForms{
    "BJ BET",   "BJ $",      "BJ CD",  "BJ DOUBLE", "BJ DOUBLE2", "BJ HAND",  "BJ HELP", "BJ HIT",
    "BJ HIT 2", "BJ INSURE", "BJ OFF", "BJ ON",     "BJ SCAN",    "BJ SPLIT", "BJ STAY", "BJ TURN",
};

constexpr std::array<std::string_view, 21> kAbusePhrases{
    "just barfed ALL OVER",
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
    "just poked",
};

// The hand number after a keyword: 1 for the bare keyword, else the one character after it.
int HandNumberAfter(const Text& text, std::string_view keyword) {
  if (text.size() == keyword.size()) return 1;
  const char next = text[keyword.size()];
  return next >= '0' && next <= '9' ? next - '0' : 0;
}

}  // namespace

Text NormaliseCommand(const Text& typed) {
  return hostlink::RemoveSpaces(hostlink::UpperCaseText(typed));
}

SelectedCommand SelectCommand(const Text& command_text) {
  Text text = command_text;
  for (const Row& row : kCommandTable) {
    switch (row.test) {
      case RowTest::kEquals:
        for (std::string_view candidate : row.texts) {
          if (!candidate.empty() && text == candidate) return {row.command, 0, {}};
        }
        break;
      case RowTest::kKeyword:
        if (text.StartsWith(row.texts[0])) {
          return {row.command, HandNumberAfter(text, row.texts[0]), {}};
        }
        break;
      case RowTest::kShortDouble:
        if (text.StartsWith(row.texts[0])) {
          text = Text(row.texts[1]) + text.Sub(row.texts[0].size(), 1);
        }
        break;
      case RowTest::kBetWithAmount:
        if (text.StartsWith(row.texts[0]) && text.size() > row.texts[0].size()) {
          return {row.command, 0, text.Sub(row.texts[0].size())};
        }
        break;
    }
  }
  return {};
}

bool IsMissedSlashForm(const Text& line) {
  const Text upper = hostlink::UpperCaseText(line);
  for (std::string_view form : kMissedSlashForms) {
    if (upper == form) return true;
  }
  return false;
}

int AbusePhrasesFound(const Text& action_text) {
  int found = 0;
  for (std::string_view phrase : kAbusePhrases) {
    if (action_text.Contains(phrase)) ++found;
  }
  return found;
}

}  // namespace commands
