// The table's ways of speaking. Every text goes out as MsgSystemText with an empty sender name.
// Speaking never touches the bank: an event that changes money first has the bank write it
// (WriteMoney), then tells (WriteThenTell does both, in that order).
#pragma once

#include "table/game.h"
#include "table/telling.h"

namespace table {

// To `node` alone (SendToNode).
void SayTo(const Game& game, int node, const Text& text);
// To all players: every node in use, but the dealer's, whose status is not kNotAtTable.
void SayToTable(const Game& game, const Text& text);
// To the other players: as SayToTable, without `except`.
void SayToOthers(const Game& game, int except, const Text& text);

// Sends every line of `telling` in order (each as the Say above it would, the console's to the
// console) and empties it.
void Tell(const Game& game, Telling& telling);
// The bank (when it is on) writes every balance changed since its last write, in one
// transaction, and tells what it has to say of that itself.
void WriteMoney(const Game& game);
// WriteMoney, then Tell: no player is told of money that the bank does not have.
void WriteThenTell(const Game& game, Telling& telling);

}  // namespace table
