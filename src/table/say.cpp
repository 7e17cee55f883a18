#include "table/say.h"

#include "hostlink/senders.h"

namespace table {

void SayTo(const Game& game, int node, const Text& text) {
  hostlink::SendToNode(game.link, hostlink::MsgSystemText, Text(), text, node);
}

void SayToTable(const Game& game, const Text& text) {
  hostlink::SendToTable(game.link, game.table.player_status, hostlink::MsgSystemText, Text(), text);
}

void SayToOthers(const Game& game, int except, const Text& text) {
  hostlink::SendToTableExcept(game.link, game.table.player_status, hostlink::MsgSystemText, Text(),
                              text, except);
}

}  // namespace table
