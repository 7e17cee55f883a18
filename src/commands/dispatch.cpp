#include "commands/dispatch.h"

#include "commands/command_table.h"
#include "commands/membership.h"
#include "commands/playing.h"
#include "commands/reactions.h"
#include "hostlink/senders.h"
#include "table/play.h"
#include "table/say.h"

namespace commands {
namespace {

using hostlink::Text;

void RunCommand(table::Game& game, int node, const Text& sender_name, const Text& typed) {
  const SelectedCommand selected = SelectCommand(NormaliseCommand(typed));
  switch (selected.command) {
    case Command::kHit:
    case Command::kSplit:
    case Command::kDouble:
      // A hand number of 0 (the digit 0 or no digit after the keyword) is no command at all.
      if (selected.hand == 0) return;
      break;
    default:
      break;
  }
  switch (selected.command) {
    case Command::kNone:
      return;
    case Command::kOn:
      return JoinTable(game, node, sender_name);
    case Command::kOff:
      return LeaveTable(game, node, sender_name);
    case Command::kInsure:
      return Insure(game, node);
    case Command::kStay:
      return Stay(game, node);
    case Command::kHand:
      return ShowCards(game, node);
    case Command::kCd:
      return ShowBalance(game, node);
    case Command::kHit:
      return Hit(game, node, selected.hand);
    case Command::kHelp:
      return ShowHelp(game, node);
    case Command::kSplit:
      return Split(game, node, selected.hand);
    case Command::kDouble:
      return DoubleDown(game, node, selected.hand);
    case Command::kTurn:
      return ShowTurn(game, node);
    case Command::kScan:
      return ScanTable(game, node);
    case Command::kShowBet:
      return ShowBet(game, node);
    case Command::kSetBet:
      return SetBet(game, node, selected.amount);
    case Command::kTop:
      if (game.keeper == nullptr) return;  // as any text that meets no row
      return ShowRichest(game, node);
  }
}

// The node's user has left the host or dropped: a player in the current game is dealt out (and
// the turn passes on if it was his), anybody else at the table simply leaves it, and the node's
// money starts afresh for whoever uses it next. Nothing is settled.
void DealOut(table::Game& game, int node, const Text& sender_name) {
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  if (seat.status == table::SeatStatus::kPlaying) {
    // With a bank his account outlives the visit: a player who leaves in the middle of a game
    // forfeits his standing stakes, as OFF does, so that leaving never saves a losing hand.
    if (game.keeper != nullptr) {
      table::ForfeitStandingStakes(state, node);
      table::WriteMoney(game);
    }
    seat.status = table::SeatStatus::kNotAtTable;
    table::SayToOthers(
        game, node,
        Text("^A^p") + sender_name + " ^A^nis dealt out of the ^A^pblackjack^A^n game!");
    game.console().WriteLine((sender_name + " is dealt out of the blackjack game.").view());
    if (state.current_turn == node) table::AdvanceTurn(game);
  } else {
    // Joined and waiting: he would otherwise be dealt in next game and hold it up for a whole
    // turn time limit.
    seat.status = table::SeatStatus::kNotAtTable;
  }
  if (game.keeper != nullptr) game.keeper->Left(game, node);  // he keeps his account
  seat.balance = state.settings.starting_balance;
  seat.bet = state.settings.default_bet;
}

void Handle(table::Game& game, int node, const hostlink::MessageRecord& message) {
  const Text text = hostlink::ZeroTerminatedToText(message.text);
  switch (message.type) {
    case hostlink::MsgPrivate:
      RunCommand(game, node, hostlink::ZeroTerminatedToText(message.sender_name), text);
      return;
    case hostlink::MsgLogOff:
    case hostlink::MsgDropped:
      DealOut(game, node, hostlink::ZeroTerminatedToText(message.sender_name));
      return;
    case hostlink::MsgPublicText:
      if (IsMissedSlashForm(text)) {
        hostlink::SendToNode(game.link, hostlink::MsgPrivate, kMissedSlashSender, kMissedSlashHint,
                             node);
      }
      return;
    case hostlink::MsgAction:
      if (message.to_node != game.link.own_node) return;
      for (int i = AbusePhrasesFound(text); i > 0; --i) DealerReaction(game, node);
      return;
    default:
      return;
  }
}

}  // namespace

void HandleMessage(table::Game& game, const hostlink::MessageRecord& message) {
  const int node = message.from_node;
  if (node < 1 || node > table::kNodes) return;
  table::BookKeeper* keeper = game.keeper;
  // A user is seen at his log on and at his commands; his chat and actions need no account (he
  // can be fined only at the table, which he joined by a command).
  const bool seen = message.type == hostlink::MsgLogOn || message.type == hostlink::MsgPrivate;
  if (keeper != nullptr && seen) keeper->See(game, node);
  Handle(game, node, message);
  // One message, one event: what it changed and did not yet write goes now, in one transaction.
  if (keeper != nullptr) keeper->Flush(game);
}

}  // namespace commands
