// Hand values and the display of cards.
#pragma once

#include <cstdint>

#include "table/game.h"

namespace table {

// The blackjack value of a text of cards: aces 11, lowered to 1 one after another while over 21.
uint8_t HandValue(const Text& cards);
// The cards in the host's colours: red suits "^H^e", black "^H^a", each card then "^A^k ".
Text CardsDisplay(const Text& cards);
// Sends `node` the dealer's up card and the node's hands.
void ShowHands(Game& game, int node);

}  // namespace table
