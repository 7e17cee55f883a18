// The course of a game: the deal, the turns with their time limits, the dealer's play and the
// settlement. The main loop calls StartGame, TurnReminder, TurnTimedOut and DealerPlays; the
// commands call AdvanceTurn.
#pragma once

#include <cstdint>

#include "table/game.h"
#include "table/telling.h"

namespace table {

// Deals a new game to everybody at the table (see the deal's texts), or writes "No players.".
void StartGame(Game& game);

// Ends the turn of current_turn (a player node), with the accounting due when all of his hands
// busted, and passes the turn to the next higher player or to the dealer (-1).
void AdvanceTurn(Game& game);
// Reminds the player whose turn it is, then waits for the next second.
void TurnReminder(Game& game);
// Throws the player whose turn it is out for taking too long (one bet), waits, passes the turn.
void TurnTimedOut(Game& game);

// The dealer shows his hole card, draws to 17, settles every hand and resets the table.
void DealerPlays(Game& game);

// The money of a game: what a hand, a stake and an insurance bet win and lose. A node's balance
// changes only through these and through the one bet of a turn that ran out. Each changes the
// balance at once and puts what it has to say into `telling`, to be told once the bank has
// written it (WriteThenTell): a whole settlement is worked out first, written in one transaction,
// then told.

// The insurance bet on `bet`: half of it, a half rounded up (10 gives 5, 15 gives 8).
int32_t InsuranceAmount(uint8_t bet);
// Charges `node` its insurance bet, unsaid, and returns the amount. Leaves the seat's insured flag
// alone.
int32_t ChargeInsurance(TableState& table, int node);
// ChargeInsurance, with the texts for the node, then the other players, naming her or his bet
// by the user's sex.
void LoseInsurance(Game& game, Telling& telling, int node);
// Pays `node` its won insurance bet (the whole bet), with the texts as LoseInsurance's.
void WinInsurance(Game& game, Telling& telling, int node);

enum class HandResult { kWin, kLoss, kPush };
// One hand of `node` settled: the balance changes by `amount` (won or lost; 0 for a push), with
// the texts for the other players, then the node ("wins", "loses" or "loses nothing"). Used by
// the settlement and for a hand that busts.
void SettleHand(Game& game, Telling& telling, int node, HandResult result, int64_t amount);
// Every hand of `node` that did not bust loses its stake, unsaid (a busted hand was charged when it
// busted). The insurance is left alone.
void ForfeitStandingStakes(TableState& table, int node);

}  // namespace table
