// The six-deck shoe.
#pragma once

#include "table/game.h"

namespace table {

// Deals one card: picks a deck 1 to 6 once, then draws rank 1 to 13 and suit 1 to 4 (rank
// first) until the card is not among that deck's dealt cards; records it; empties the deck once
// 46 of its cards are recorded. Returns the card also when its deck was just emptied.
Text DrawCard(TableState& table, Random& random);

}  // namespace table
