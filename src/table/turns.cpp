#include <algorithm>

#include "hostlink/receivers.h"
#include "hostlink/senders.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"

namespace table {

int32_t InsuranceAmount(uint8_t bet) {
  return (bet + 1) / 2;
}

void LoseInsurance(Game& game, int node) {
  const int32_t amount = InsuranceAmount(game.table.bet[static_cast<size_t>(node)]);
  ChangeBalance(game.table, node, -amount);
  const Text amount_text = hostlink::NumberText(amount);
  SayTo(
      game, node,
      Text("^A^pYou^I^n lose ^A^nyour insurance bet of ^A^p") + amount_text + " ^A^nCyberdollars!");
  const char* whose = hostlink::NodeIsFemale(game.link, node)
                          ? "^I^n loses ^A^nher insurance bet of ^A^p"
                          : "^I^n loses ^A^nhis insurance bet of ^A^p";
  SayToOthers(game, node,
              Text("^A^p") + hostlink::UserName(game.link, node) + whose + amount_text +
                  " ^A^nCyberdollars!");
}

void AdvanceTurn(Game& game) {
  TableState& table = game.table;
  const int ended = table.current_turn;

  if (table.StatusOf(ended) != kNotAtTable) {
    const size_t n = static_cast<size_t>(ended);
    int busted = 0;
    for (size_t h = 1; h <= table.hand_count[n] && h <= kMaxHands; ++h) {
      if (!table.hands[n][h].empty() && HandValue(table.hands[n][h]) > 21) ++busted;
    }
    // Out of this game: the busted hands were charged as they busted, and the settlement
    // passes over him, so a lost insurance bet falls due now.
    if (busted >= table.hand_count[n]) table.player_status[n] = kWaiting;
    if (table.player_status[n] == kWaiting && table.insured[n] != 0) LoseInsurance(game, ended);
  }

  int next = -1;
  for (int node = std::max(ended + 1, 1); node <= kNodes; ++node) {
    if (table.StatusOf(node) == kPlaying) {
      next = node;
      break;
    }
  }
  table.current_turn = static_cast<int16_t>(next);

  if (next != -1) {
    table.dealer_message =
        hostlink::BuildMessage(hostlink::MsgSystemText, game.link.own_node, Text(),
                               "^A^mIt is your turn in ^A^pblackjack^A^m!");
    hostlink::DeliverMessage(game.link, next, table.dealer_message);
  }
  table.seconds_counter = 0;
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
  SayTo(game, late,
        "\a^I^nYou have been thrown out of the ^I^pblackjack^I^n game for taking too long!");
  SayToOthers(game, late,
              Text("^A^nThe ^A^pBlackjack dealer^A^n has thrown ^A^p") +
                  hostlink::UserName(game.link, late) +
                  "^A^n out of the game for taking too long!");
  // He leaves the table altogether; one bet, whatever his hands and stakes.
  table.player_status[static_cast<size_t>(late)] = kNotAtTable;
  ChangeBalance(table, late, -static_cast<int64_t>(table.bet[static_cast<size_t>(late)]));
  game.pacer->WaitNextSecond();
  AdvanceTurn(game);
}

}  // namespace table
