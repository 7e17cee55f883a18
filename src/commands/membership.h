// The commands about a user's place at the table and what he may ask at any time. Each answers
// the user on `node` (1 to 255); the refusals change nothing.
#pragma once

#include "hostlink/text.h"
#include "table/game.h"

namespace commands {

// ON: joins the next game (status 1).
void JoinTable(table::Game& game, int node, const hostlink::Text& sender_name);
// OFF: leaves the table (status 0). In the current game every hand still standing forfeits its
// stake, and in his own turn the turn passes on.
void LeaveTable(table::Game& game, int node, const hostlink::Text& sender_name);
// HAND: the dealer's up card and the user's hands, for a player in the current game.
void ShowCards(table::Game& game, int node);
// CD: the user's balance.
void ShowBalance(table::Game& game, int node);
// TURN: whose turn it is.
void ShowTurn(table::Game& game, int node);
// SCAN: the list of everybody at the table with status and balance.
void ScanTable(table::Game& game, int node);
// BET without an amount: the user's bet.
void ShowBet(table::Game& game, int node);
// BET with an amount (the text after "BET"): sets the bet when it is a number from the table's
// minimum_bet to its maximum_bet and the user is not in the current game.
void SetBet(table::Game& game, int node, const hostlink::Text& amount);
// HELP: the fourteen help lines; with the bank on, a fifteenth for TOP before the TURN line.
void ShowHelp(table::Game& game, int node);
// TOP (the bank on): the ten richest accounts, names and balances, laid out as SCAN's list; while
// the bank cannot be reached, kBankUnreachable.
void ShowRichest(table::Game& game, int node);
inline constexpr std::string_view kBankUnreachable =
    "^A^nThe bank cannot be reached at the moment; try ^A^p/BJ TOP^A^n again later.";

}  // namespace commands
