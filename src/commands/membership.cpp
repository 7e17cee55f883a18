/*
 * Answers the commands that need no card play: joining, leaving, the bet, and the questions about
 * cards, balance, turn, players and richest accounts. RunCommand calls one function per command,
 * which reads the user's seat from game.table by node where it needs it and replies through SayTo.
 * Here a seat goes from absent to waiting and back to absent, never to playing. Leaving in
 * mid-game also moves money and may pass the turn on.
 */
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

// An index into kHelpLines, before which the TOP line is sent; adding or removing a help line
// above TURN means changing it too.
constexpr size_t kTopHelpBefore = 12;  // the TURN line

constexpr size_t kRichestShown = 10;

// A handle from the bank as a line shows it: any byte could be in it, and a control byte (a line
// break, say) would end the line and start another that is none of the dealer's; each shows as
// "?".
Text ShownHandle(const Text& handle) {
  std::string shown = handle.str();
  for (char& c : shown) {
    // The cast keeps bytes from 128 up out of the test where char is signed: they would be
    // negative and so below 32. One "?" replaces one byte, so the length stays the same.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return Text(shown);
}

}  // namespace

void JoinTable(table::Game& game, int node, const Text& sender_name) {
  table::SeatStatus& status = game.table.SeatOf(node).status;
  if (status != table::SeatStatus::kNotAtTable) {
    SayTo(game, node, kAlreadyAtTable);
    return;
  }
  SayTo(game, node, kJoinedNextGame);
  // He waits even while a game is on, and takes no part in the current deal.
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
    SayTo(game, node, kNotAtTableAnswer);
    return;
  }
  SayTo(game, node, kLeftTable);
  // A waiting user has no stake to lose. A player's forfeit is taken and written before the turn
  // moves on, with or without a bank, unlike a departure from the host. The next player therefore
  // reads of his turn before he reads who left.
  if (seat.status == table::SeatStatus::kPlaying) {
    table::ForfeitStandingStakes(state, node);
    table::WriteMoney(game);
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
    SayTo(game, node, kNoGameNow);
  } else if (state.current_turn == node) {
    SayTo(game, node, kYourTurnNow);
  } else {
    // A turn of -1, the dealer's, comes here too and is shown as "everyone".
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
    // Markup takes no room in the column, so the visible length counts: "^I^lBob^A^n" shows 3
    // characters and gets 31 blanks.
    const int padding = 34 - static_cast<int>(hostlink::StripMarkup(name).size());
    // The blank in front of "No" makes both words fill 12 characters, which keeps the balances in
    // line.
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
    SayTo(game, node, kNoBetChangeDuringGame);
    return;
  }
  int32_t amount = 0;
  // The amount is compared only after a successful parse, and as a 32-bit number before the cast
  // to a byte: with a maximum of 100, 266 is refused instead of turning into 10.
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

// The keeper is used unchecked: RunCommand ignores TOP when there is none, and any other caller
// must do the same.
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
    const Text handle = ShownHandle(entry.handle);
    // Over 34 visible characters this is negative; the handle then gets no blanks and the balance
    // follows at once.
    const int padding = 34 - static_cast<int>(hostlink::StripMarkup(handle).size());
    SayTo(game, node,
          Text("^A^o") + handle + hostlink::Spaces(padding) + NumberText(entry.balance));
  }
  SayTo(game, node, "");
}

}  // namespace commands
