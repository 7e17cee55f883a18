// The commands about a user's place at the table and what he may ask at any time. Each answers
// the user on `node` (1 to 255); the refusals change nothing.
#pragma once

#include <array>
#include <string_view>

#include "hostlink/text.h"
#include "table/game.h"

namespace commands {

// The fixed answers, as the commands send them.
// ON from a user already at the table.
inline constexpr std::string_view kAlreadyAtTable =
    "^A^nYou are already playing ^A^pblackjack^A^n!";
// ON taken.
inline constexpr std::string_view kJoinedNextGame =
    "^A^nOk, you will now be playing in the next ^A^pblackjack ^A^ngame!";
// OFF from a user who is not at the table.
inline constexpr std::string_view kNotAtTableAnswer =
    "^A^nYou aren't playing in ^A^pblackjack^A^n!";
// OFF taken.
inline constexpr std::string_view kLeftTable =
    "^A^nOk, you are no longer playing ^A^pblackjack^A^n.";
// TURN while no game is on.
inline constexpr std::string_view kNoGameNow =
    "^A^nThere is no blackjack game being played at the moment.";
// TURN from the user whose turn it is.
inline constexpr std::string_view kYourTurnNow = "^A^nIt is ^A^pyour ^A^nturn in blackjack.";
// BET with an amount from a user in the current game.
inline constexpr std::string_view kNoBetChangeDuringGame =
    "^A^nSorry, you cannot change your bet during a game.";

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
// The help lines as HELP sends them.
inline constexpr std::array<std::string_view, 14> kHelpLines{
    "\r\n^A^oEnter ^A^n/BJ BET ^A^m<amount> ^A^oto change your bet (cannot be done during a "
    "game).",
    "^A^oEnter ^A^n/BJ CD ^A^oor ^A^n/BJ $ ^A^ofor your current number of Cyberdollars.",
    "^A^oEnter ^A^n/BJ DOUBLE x ^A^oto double down hand x.",
    "^A^oEnter ^A^n/BJ HAND ^A^oto view the dealer's and your own cards.",
    "^A^oEnter ^A^n/BJ HELP ^A^ofor this commands list.",
    "^A^oEnter ^A^n/BJ HIT x ^A^oto get another card for hand x.",
    "^A^oEnter ^A^n/BJ INSURE ^A^oto make an insurance bet against a blackjack.",
    "^A^oEnter ^A^n/BJ OFF ^A^oto be dealt out of blackjack.",
    "^A^oEnter ^A^n/BJ ON ^A^oto join in the next game of blackjack.",
    "^A^oEnter ^A^n/BJ SCAN ^A^oto see who's playing blackjack.",
    "^A^oEnter ^A^n/BJ SPLIT x ^A^oto split hand x.",
    "^A^oEnter ^A^n/BJ STAY ^A^oto end your turn.",
    "^A^oEnter ^A^n/BJ TURN ^A^oto see who's turn it is.\r\n",
    "^A^mIf ^lx^m is left off commands that need it, hand #^l1^m is assumed.\r\n",
};

// With the bank on, HELP names TOP too, before the TURN line.
inline constexpr std::string_view kTopHelpLine =
    "^A^oEnter ^A^n/BJ TOP ^A^ofor the ten richest players.";

// TOP (the bank on): the ten richest accounts, names and balances, laid out as SCAN's list; while
// the bank cannot be reached, kBankUnreachable.
void ShowRichest(table::Game& game, int node);
inline constexpr std::string_view kBankUnreachable =
    "^A^nThe bank cannot be reached at the moment; try ^A^p/BJ TOP^A^n again later.";

}  // namespace commands
