/*
 * Moves the turn from one node to the next and deals with a player who takes too long. AdvanceTurn
 * closes the books of the turn that ended, looks upwards for the next playing node, or the dealer
 * if there is none, and announces it. TurnTimedOut charges and removes the late player first and
 * then goes through AdvanceTurn as well.
 */
#include <algorithm>

#include "hostlink/receivers.h"
#include "hostlink/senders.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"

namespace table {

void AdvanceTurn(Game& game) {
  TableState& table = game.table;
  const int ended = table.current_turn;
  Telling telling;

  // A player thrown out by TurnTimedOut arrives here as kNotAtTable and is not charged again.
  if (table.StatusOf(ended) != SeatStatus::kNotAtTable) {
    Seat& seat = table.SeatOf(ended);
    int busted = 0;
    for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
      const Text& cards = seat.hands[h].cards;
      if (!cards.empty() && HandValue(cards) > 21) ++busted;
    }
    // Out of this game: the busted hands were charged as they busted, and the settlement
    // passes over him, so a lost insurance bet falls due now.
    if (busted >= seat.hand_count) seat.status = SeatStatus::kWaiting;
    if (seat.status == SeatStatus::kWaiting && seat.insured) LoseInsurance(game, telling, ended);
  }

  int next = -1;
  // Nodes start at 1, so the search does too, even when the turn was at -1.
  for (int node = std::max(ended + 1, 1); node <= kNodes; ++node) {
    if (table.StatusOf(node) == SeatStatus::kPlaying) {
      next = node;
      break;
    }
  }
  table.current_turn = static_cast<int16_t>(next);

  // Sent before the notice below, so the next player reads of a lost insurance bet first.
  WriteThenTell(game, telling);
  if (next != -1) {
    hostlink::DeliverMessage(
        game.link, next,
        hostlink::BuildMessage(hostlink::MsgSystemText, game.link.own_node, Text(),
                               "^A^mIt is your turn in ^A^pblackjack^A^m!"));
  }
  RestartSecondsCount(table);
  if (next != -1) {
    game.console().WriteLine(
        (Text("It is ") + hostlink::UserName(game.link, next) + "'s turn in blackjack.").view());
  } else {
    game.console().WriteLine("It is the Dealer's turn in blackjack.");
  }
}

void TurnReminder(Game& game) {
  SayTo(game, game.table.current_turn, "\a^I^nIt is still your turn in ^I^pblackjack^A^n!");
  game.pacer->WaitNextSecond();
}

void TurnTimedOut(Game& game) {
  TableState& table = game.table;
  const int late = table.current_turn;
  // He leaves the table altogether; one bet, whatever his hands and stakes.
  ChangeBalance(table, late, -static_cast<int64_t>(table.SeatOf(late).bet));
  Telling telling;
  telling.ToNode(
      late, "\a^I^nYou have been thrown out of the ^I^pblackjack^I^n game for taking too long!");
  telling.ToOthers(late, Text("^A^nThe ^A^pBlackjack dealer^A^n has thrown ^A^p") +
                             hostlink::UserName(game.link, late) +
                             "^A^n out of the game for taking too long!");
  WriteThenTell(game, telling);
  // Must come before AdvanceTurn, which would otherwise count his hands and could take his
  // insurance bet too.
  table.SeatOf(late).status = SeatStatus::kNotAtTable;
  game.pacer->WaitNextSecond();
  AdvanceTurn(game);
}

}  // namespace table
