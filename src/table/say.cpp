#include "table/say.h"

#include "hostlink/senders.h"

namespace table {

// Every balance change is written to the bank before anybody is told anything more.
void WriteBeforeTelling(const Game& game) {
  if (game.keeper != nullptr) game.keeper->Flush(game);
}

void SayTo(const Game& game, int node, const Text& text) {
  WriteBeforeTelling(game);
  hostlink::SendToNode(game.link, hostlink::MsgSystemText, Text(), text, node);
}

void SayToTable(const Game& game, const Text& text) {
  WriteBeforeTelling(game);
  hostlink::SendToTable(game.link, PlayerStatuses(game.table), hostlink::MsgSystemText, Text(),
                        text);
}

void SayToOthers(const Game& game, int except, const Text& text) {
  WriteBeforeTelling(game);
  hostlink::SendToTableExcept(game.link, PlayerStatuses(game.table), hostlink::MsgSystemText,
                              Text(), text, except);
}

}  // namespace table
