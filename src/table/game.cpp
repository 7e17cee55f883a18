#include "table/game.h"

namespace table {

std::unique_ptr<Game> NewGame(const hostlink::HostLink& link, Random& random) {
  auto game = std::make_unique<Game>();
  game->link = link;
  game->random = &random;
  ResetTable(game->table);
  return game;
}

}  // namespace table
