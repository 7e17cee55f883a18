// Basic strategy for the simulator's bots: six decks, the dealer stands on every 17, doubling on
// any two cards and after a split, no surrender, never insurance.
//
// Cards are texts of two letters a card, rank from "A23456789TJQK" then suit from "HDSC", as the
// dealer shows them ("AHKS").
#pragma once

#include <string_view>

namespace kav {

enum class Move { kHit, kStand, kDouble, kSplit };

const char* MoveName(Move move);  // "hit", "stand", "double", "split"

// The value of one rank letter: 11 for an ace, 10 for T, J, Q and K, the digit otherwise, 0 for
// anything else.
int RankValue(char rank);

// The blackjack value of the cards (each ace 11 while that keeps the total at 21 or below).
int HandTotal(std::string_view cards);
// True when an ace still counts 11 in HandTotal.
bool IsSoft(std::string_view cards);

// The move for a hand against the dealer's up card (its rank letter). `can_split`: the hand is a
// pair by value and the table allows a split now; `can_double`: the hand holds two cards. When
// the table's best move is not allowed, the next best is given (a double becomes a hit, or a
// stand where the table says "double, else stand").
Move BasicStrategy(std::string_view cards, char up_rank, bool can_split, bool can_double);

}  // namespace kav
