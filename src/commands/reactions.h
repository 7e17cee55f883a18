// The dealer's answer to one abusive action of the user on `node` (1 to 255).
#pragma once

#include "table/game.h"

namespace commands {

// Draws R from 0 to 29: from 10 up one of nine reactions (drawn 0 to 8); 8 or 9 throws a user
// at the table out of the game with the loss of his open stakes and insurance; 25 also fines a
// user at the table 100, 200 or 300 after the reaction.
void DealerReaction(table::Game& game, int node);

}  // namespace commands
