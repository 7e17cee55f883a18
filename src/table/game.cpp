/*
 * Builds a Game on the heap, storing the settings before ResetTable because the reset copies the
 * starting balance and default bet from them.
 */
#include "table/game.h"

namespace table {

std::unique_ptr<Game> NewGame(const hostlink::HostLink& link, Random& random,
                              const TableSettings& settings) {
  auto game = std::make_unique<Game>();
  game->link = link;
  game->random = &random;
  game->table.settings = settings;
  ResetTable(game->table);
  return game;
}

}  // namespace table
