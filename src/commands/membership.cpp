#include "commands/membership.h"

#include <array>
#include <string_view>
#include <vector>

#include "commands/playing.h"
#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"

namespace commands {
namespace {

using hostlink::NumberText;
using hostlink::Text;
using table::SayTo;
using table::SayToOthers;

constexpr std::array<std::string_view, 14> kHelpLines{
    "\r\n^A^oEnter ^A^n/BJ BET ^A^m<amount> ^A^oto change your bet (cannot be done during a "
    "game).",
    "^A^oEnter ^A^n/BJ CD ^A^oor ^A^n/BJ $ ^A^ofor your current number of Cyberdollars.",
    "^A^oEnter ^A^n/BJ DOUBLE x ^A^oto double down hand x.",
    "^A^oEnter ^A^n/BJ HAND ^A^oto view the dealer's and your own cards.",
    "^A^oEnter ^A^n/BJ HELP ^A^ofor this commands list.",
    "^A^oEnter ^A^n/BJ HIT x ^A^oto get another card for hand x.",
    "^A^oEnter ^A^n/BJ INSURE ^A^oto make an insurance bet against a blackjack.",
    "^A^oEnter ^A^n/BJ OFF ^A^oto be dealt out of blackjack.",
    "^A^oEnter ^A^n/BJ ON ^A^oto join in the next game of blackjack.",
    "^A^oEnter ^A^n/BJ SCAN ^A^oto see who's playing blackjack.",
    "^A^oEnter ^A^n/BJ SPLIT x ^A^oto split hand x.",
    "^A^oEnter ^A^n/BJ STAY ^A^oto end your turn.",
    "^A^oEnter ^A^n/BJ TURN ^A^oto see who's turn it is.\r\n",
    "^A^mIf ^lx^m is left off commands that need it, hand #^l1^m is assumed.\r\n",
};

// With the bank on, HELP names TOP too, in its place among the others.
constexpr std::string_view kTopHelpLine = "^A^oEnter ^A^n/BJ TOP ^A^ofor the ten richest players.";
constexpr size_t kTopHelpBefore = 12;  // the TURN line

constexpr size_t kRichestShown = 10;

}  // namespace

void JoinTable(table::Game& game, int node, const Text& sender_name) {
  table::SeatStatus& status = game.table.SeatOf(node).status;
  if (status != table::SeatStatus::kNotAtTable) {
    SayTo(game, node, "^A^nYou are already playing ^A^pblackjack^A^n!");
    return;
  }
  SayTo(game, node, "^A^nOk, you will now be playing in the next ^A^pblackjack ^A^ngame!");
  status = table::SeatStatus::kWaiting;
  SayToOthers(
      game, node,
      Text("^A^p") + sender_name + " ^A^nwill be playing in the next ^A^pblackjack^A^n game!");
  game.console().WriteLine((sender_name + " joins the blackjack game.").view());
}

void LeaveTable(table::Game& game, int node, const Text& sender_name) {
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  if (seat.status == table::SeatStatus::kNotAtTable) {
    SayTo(game, node, "^A^nYou aren't playing in ^A^pblackjack^A^n!");
    return;
  }
  SayTo(game, node, "^A^nOk, you are no longer playing ^A^pblackjack^A^n.");
  if (seat.status == table::SeatStatus::kPlaying) {
    table::ForfeitStandingStakes(state, node);
    if (state.current_turn == node) table::AdvanceTurn(game);
  }
  SayToOthers(
      game, node,
      Text("^A^p") + sender_name + " ^A^nask to be dealt out of the ^A^pblackjack^A^n game!");
  game.console().WriteLine((sender_name + " is dealt out of the blackjack game.").view());
  seat.status = table::SeatStatus::kNotAtTable;
}

void ShowCards(table::Game& game, int node) {
  if (game.table.SeatOf(node).status == table::SeatStatus::kPlaying) {
    table::ShowHands(game, node);
  } else {
    SayTo(game, node, kNotInGame);
  }
}

void ShowBalance(table::Game& game, int node) {
  SayTo(game, node,
        Text("^A^nYou have ^A^p") + NumberText(game.table.SeatOf(node).balance) +
            "^A^n Cyberdollars.");
}

void ShowTurn(table::Game& game, int node) {
  const table::TableState& state = game.table;
  if (!state.game_in_progress) {
    SayTo(game, node, "^A^nThere is no blackjack game being played at the moment.");
  } else if (state.current_turn == node) {
    SayTo(game, node, "^A^nIt is ^A^pyour ^A^nturn in blackjack.");
  } else {
    SayTo(game, node,
          Text("^A^nIt is ^A^p") + hostlink::UserName(game.link, state.current_turn) +
              "^A^n's turn in blackjack.");
  }
}

void ScanTable(table::Game& game, int node) {
  const table::TableState& state = game.table;
  SayTo(game, node, "\r\n^A^oPlayer                          Playing    Cyberdollars");
  SayTo(game, node,
        Text("^A^o") + std::string_view("-------------------------------------------------------"));
  for (int j = 1; j <= table::kNodes; ++j) {
    const table::Seat& seat = state.SeatOf(j);
    if (seat.status == table::SeatStatus::kNotAtTable) continue;
    const Text name = hostlink::UserName(game.link, j);
    const int padding = 34 - static_cast<int>(hostlink::StripMarkup(name).size());
    SayTo(game, node,
          Text("^A^o") + name + hostlink::Spaces(padding) +
              (seat.status == table::SeatStatus::kPlaying ? "Yes         " : " No         ") +
              NumberText(seat.balance));
  }
  SayTo(game, node, "");
}

void ShowBet(table::Game& game, int node) {
  SayTo(game, node,
        Text("^A^nYour current bet is ^A^p") + NumberText(game.table.SeatOf(node).bet) +
            " ^A^nCyberdollars.");
}

void SetBet(table::Game& game, int node, const Text& amount_text) {
  table::TableState& state = game.table;
  if (state.SeatOf(node).status == table::SeatStatus::kPlaying) {
    SayTo(game, node, "^A^nSorry, you cannot change your bet during a game.");
    return;
  }
  int32_t amount = 0;
  if (hostlink::ParseWholeNumber(amount_text, &amount) && amount >= state.settings.minimum_bet &&
      amount <= state.settings.maximum_bet) {
    state.SeatOf(node).bet = static_cast<uint8_t>(amount);
    SayTo(game, node,
          Text("^A^nOk, your bet will now be ^A^p") + NumberText(amount) + " ^A^nCyberdollars.");
    return;
  }
  SayTo(game, node,
        Text("^A^nBets must be between ^A^p") + NumberText(state.settings.minimum_bet) +
            " ^A^nand ^A^p" + NumberText(state.settings.maximum_bet) + " ^A^nCyberdollars.");
}

void ShowHelp(table::Game& game, int node) {
  for (size_t i = 0; i < kHelpLines.size(); ++i) {
    if (i == kTopHelpBefore && game.keeper != nullptr) SayTo(game, node, kTopHelpLine);
    SayTo(game, node, kHelpLines[i]);
  }
}

void ShowRichest(table::Game& game, int node) {
  std::vector<table::AccountBook::Entry> richest;
  if (!game.keeper->Richest(game, kRichestShown, &richest)) {
    SayTo(game, node, kBankUnreachable);
    return;
  }
  SayTo(game, node, "\r\n^A^oPlayer                            Cyberdollars");
  SayTo(game, node,
        Text("^A^o") + std::string_view("----------------------------------------------"));
  for (const table::AccountBook::Entry& entry : richest) {
    const int padding = 34 - static_cast<int>(hostlink::StripMarkup(entry.handle).size());
    SayTo(game, node,
          Text("^A^o") + entry.handle + hostlink::Spaces(padding) + NumberText(entry.balance));
  }
  SayTo(game, node, "");
}

}  // namespace commands
