/*
 * Sends the dealer's texts and keeps them behind the money: WriteThenTell flushes the bank, then
 * Tell passes each queued line to its audience. Sends to several players work out the statuses
 * anew from the seats, so a line reaches those at the table when it is sent, not when it was
 * queued.
 */
#include "table/say.h"

#include "hostlink/senders.h"

namespace table {

void SayTo(const Game& game, int node, const Text& text) {
  hostlink::SendToNode(game.link, hostlink::MsgSystemText, Text(), text, node);
}

void SayToTable(const Game& game, const Text& text) {
  hostlink::SendToTable(game.link, PlayerStatuses(game.table), hostlink::MsgSystemText, Text(),
                        text);
}

void SayToOthers(const Game& game, int except, const Text& text) {
  hostlink::SendToTableExcept(game.link, PlayerStatuses(game.table), hostlink::MsgSystemText,
                              Text(), text, except);
}

void Tell(const Game& game, Telling& telling) {
  for (const Telling::Line& line : telling.Take()) {
    switch (line.to) {
      case Telling::To::kNode:
        SayTo(game, line.node, line.text);
        break;
      // Here the line's node is the one left out, not the one addressed.
      case Telling::To::kOthers:
        SayToOthers(game, line.node, line.text);
        break;
      case Telling::To::kTable:
        SayToTable(game, line.text);
        break;
      case Telling::To::kConsole:
        game.console().WriteLine(line.console);
        break;
    }
  }
}

void WriteMoney(const Game& game) {
  if (game.keeper != nullptr) game.keeper->Flush(game);
}

void WriteThenTell(const Game& game, Telling& telling) {
  WriteMoney(game);
  Tell(game, telling);
}

}  // namespace table
