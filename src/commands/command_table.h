// The "/BJ" vocabulary: how a private message's text becomes one command with its argument, the
// public lines that are a command without its slash, and the phrases of an action that draw the
// dealer's reaction. Pure functions of the text; nothing here touches the table.
#pragma once

#include <string_view>

#include "hostlink/text.h"

namespace commands {

using hostlink::Text;

enum class Command {
  kNone,  // the text meets no row: ignored without an answer
  kOn,
  kOff,
  kInsure,
  kStay,
  kHand,
  kCd,
  kHit,
  kHelp,
  kSplit,
  kDouble,
  kTurn,
  kScan,
  kShowBet,  // "BET" or "BTE" alone
  kSetBet,   // "BET" followed by an amount
  kTop,      // "TOP": the richest accounts; with the bank off, no command at all
};

struct SelectedCommand {
  Command command = Command::kNone;
  // HIT, SPLIT and DOUBLE: 1 when the text is the bare keyword, otherwise the value of the one
  // digit after it, 0 when that character is not a digit. 0 for the other commands.
  int hand = 0;
  // kSetBet: the text after "BET", still to be read as a number. Empty otherwise.
  Text amount;
};

// What a user typed after "/BJ" as the command table reads it: every "a" to "z" in upper case,
// every blank removed. "h i t 2" gives "HIT2".
Text NormaliseCommand(const Text& typed);

// Tests a normalised command text against the command table, row by row in table order.
SelectedCommand SelectCommand(const Text& command_text);

// True when a public chat line, once upper-cased (its blanks kept), is exactly one of the
// command forms typed without the slash ("bj hit 2" is one, "bj hit 3" and "bj  on" are not).
bool IsMissedSlashForm(const Text& line);

// The text the dealer sends, privately, to the author of such a line.
inline constexpr std::string_view kMissedSlashSender = "^A^pThe blackjack dealer";
inline constexpr std::string_view kMissedSlashHint =
    "You missed a \"^A^k/^A^o\" in your blackjack command.";

// How many of the abuse phrases occur in an action's text (case-sensitive; a phrase that occurs
// twice counts once). The dealer reacts once per phrase.
int AbusePhrasesFound(const Text& action_text);

}  // namespace commands
