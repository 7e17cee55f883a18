// The course of a game: the deal, the turns with their time limits, the dealer's play and the
// settlement. The main loop calls StartGame, TurnReminder, TurnTimedOut and DealerPlays; the
// commands call AdvanceTurn.
#pragma once

#include <cstdint>

#include "table/game.h"

namespace table {

// Deals a new game to everybody at the table (see the deal's texts), or writes "No players.".
void StartGame(Game& game);

// Ends the turn of CurrentTurn (a player node), with the accounting due when all of his hands
// busted, and passes the turn to the next higher player or to the dealer (-1).
void AdvanceTurn(Game& game);
// Reminds the player whose turn it is, then waits for the next second.
void TurnReminder(Game& game);
// Throws the player whose turn it is out for taking too long (one bet), waits, passes the turn.
void TurnTimedOut(Game& game);

// The dealer shows his hole card, draws to 17, settles every hand and resets the table.
void DealerPlays(Game& game);

// The insurance bet on `bet`: half of it, a half rounded up (10 gives 5, 15 gives 8).
int32_t InsuranceAmount(uint8_t bet);
// Charges `node` its lost insurance bet and tells the node, then the other players, naming her
// or his bet by the user's sex. Leaves the Insured flag alone.
void LoseInsurance(Game& game, int node);

}  // namespace table
