// The commands that play a user's hands in his turn. `hand` is the hand number as the command
// table read it, 1 to 9 (a hand number of 0 never reaches these). The refusals change nothing.
#pragma once

#include <string_view>

#include "table/game.h"

namespace commands {

// The answer to a playing command, or HAND, from a user who is not in the current game.
inline constexpr std::string_view kNotInGame =
    "^A^nYou aren't playing in the ^A^pblackjack^A^n game.";
// The answer to a playing command out of the user's turn: INSURE and STAY say it one way, HIT,
// SPLIT and DOUBLE the other.
inline constexpr std::string_view kNotYourTurnShort = "^A^nIt isn't your turn!";
inline constexpr std::string_view kNotYourTurn = "^A^nIt is not your turn!";
// The answer to HIT, SPLIT or DOUBLE of a hand the user does not have or has finished.
inline constexpr std::string_view kCannotPlayHand = "^A^nYou can't play that hand!";

// The fixed answers, as the commands send them.
// A hand of the user went over 21.
inline constexpr std::string_view kYouBusted = "^I^nYou busted!";
// INSURE a second time.
inline constexpr std::string_view kAlreadyInsured = "^A^nYou've already made an insurance bet!";
// INSURE taken.
inline constexpr std::string_view kInsuranceMade = "^A^nOk, you make an insurance bet.";
// INSURE after the first move (a hit, a split or a double down).
inline constexpr std::string_view kCannotInsureNow = "^A^nYou can't buy insurance now!";
// STAY taken.
inline constexpr std::string_view kYouStay = "^A^nOk, you stay.";
// SPLIT that the table's rule refuses (table::CanSplit).
inline constexpr std::string_view kCannotSplitNow = "^A^nYou can't split now!";
// SPLIT of two cards of different values.
inline constexpr std::string_view kCannotSplitDifferent =
    "^A^nYou can't split when card values are different!";
// SPLIT taken.
inline constexpr std::string_view kYouSplit = "^A^nOk, you split.";
// DOUBLE of a hand of more than two cards.
inline constexpr std::string_view kCannotDoubleAfterHit =
    "^A^nYou can't double down after hitting!";
// DOUBLE taken.
inline constexpr std::string_view kYouDoubleDown = "^A^nOk, you ^A^pdouble down^A^n!";

// INSURE: an insurance bet, before the first hit, split or double down.
void Insure(table::Game& game, int node);
// STAY: ends the turn; the open hands stand.
void Stay(table::Game& game, int node);
// HIT: one more card for the hand; a bust costs the bet and ends the hand.
void Hit(table::Game& game, int node, int hand);
// SPLIT: the hand's two cards of equal value become two hands, each dealt a new card.
void Split(table::Game& game, int node, int hand);
// DOUBLE: the stake of a two-card hand doubles and it takes exactly one more card.
void DoubleDown(table::Game& game, int node, int hand);

}  // namespace commands
