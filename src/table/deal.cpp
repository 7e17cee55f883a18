/*
 * Deals a new round in passes over the nodes: announce, deal, then find who goes first. The
 * announcement turns each node at the table into a playing one, and the later passes go by that
 * status, so their order matters. The dealer's two cards are drawn even for an empty table; the
 * turn and the progress flag are then left as they were, but the seconds count restarts all the
 * same.
 */
#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"
#include "table/shoe.h"

namespace table {

void StartGame(Game& game) {
  TableState& table = game.table;
  bool anybody = false;
  for (int node = 1; node <= kNodes; ++node) {
    if (table.StatusOf(node) != SeatStatus::kNotAtTable) anybody = true;
  }
  if (anybody) {
    game.console().WriteLine("Starting a new blackjack game");
  } else {
    game.console().WriteIdleLine("Starting a new blackjack game");
  }

  // The dealer is dealt before anybody knows whether a player is there; the first card is up.
  table.dealer_hand = DrawCard(table, *game.random);
  table.dealer_hand += DrawCard(table, *game.random);

  for (int node = 1; node <= kNodes; ++node) {
    if (table.StatusOf(node) == SeatStatus::kNotAtTable) continue;
    SayTo(game, node, Text());
    SayTo(game, node, "^A^nA new ^A^pblackjack ^A^ngame has begun!");
    table.SeatOf(node).status = SeatStatus::kPlaying;
  }

  // Goes by the up card alone: AD KD brings the insurance advice, KD AD does not, so a hidden ace
  // is not given away.
  const bool ace_up = table.dealer_hand.StartsWith("A");
  for (int node = 1; node <= kNodes; ++node) {
    if (table.StatusOf(node) != SeatStatus::kPlaying) continue;
    Seat& seat = table.SeatOf(node);
    seat.hand_count = 1;
    seat.hands[1].cards = DrawCard(table, *game.random);
    AddCardToHand(seat.hands[1].cards, DrawCard(table, *game.random));
    ShowHands(game, node);  // with one hand: the dealer's up card and the player's two cards
    if (ace_up) {
      SayTo(game, node,
            "^A^nDealer has possible blackjack, you may want to make an insurance bet.");
    }
  }

  if (anybody) {
    // The lowest playing node goes first: with players on 1, 4 and 9 it is node 1.
    for (int node = 1; node <= kNodes; ++node) {
      if (table.StatusOf(node) == SeatStatus::kPlaying) {
        table.current_turn = static_cast<int16_t>(node);
        break;
      }
    }
    table.game_in_progress = true;
    SayTo(game, table.current_turn, "^A^nIt is your turn in ^A^pblackjack^A^n!");
    game.console().WriteLine((Text("It is ") + hostlink::UserName(game.link, table.current_turn) +
                              "'s turn in blackjack.")
                                 .view());
  } else {
    game.console().WriteIdleLine("No players.");
  }
  RestartSecondsCount(table);
}

}  // namespace table
