// The table's three ways of speaking. Every text goes out as MsgSystemText with an empty sender
// name.
#pragma once

#include "table/game.h"

namespace table {

// Each of them first writes to the bank (when it is on) every balance changed since the last
// write, so that no player is told of money that the bank does not have.
void WriteBeforeTelling(const Game& game);

// To `node` alone (SendToNode).
void SayTo(const Game& game, int node, const Text& text);
// To all players: every node in use, but the dealer's, whose seat is not kNotAtTable.
void SayToTable(const Game& game, const Text& text);
// To the other players: as SayToTable, without `except`.
void SayToOthers(const Game& game, int except, const Text& text);

}  // namespace table
