/*
 * Each command here runs its tests first and answers the first that fails with one text, so a
 * refused move leaves the table as it was. A move that passes works on the seat in game.table: it
 * tells the players, draws cards from the shoe where the move needs them, and marks a finished
 * hand done. Hit and DoubleDown share the bust path, and the turn passes on from them once
 * AllHandsDone holds; Stay passes it on directly. A card is two characters in a hand's text, so
 * sizes and offsets count in twos.
 */
#include "commands/playing.h"

#include <string_view>

#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"
#include "table/shoe.h"

namespace commands {
namespace {

using hostlink::NumberText;
using hostlink::Text;
using table::SayTo;
using table::SayToOthers;

// The first tests of every playing command: the user is in the current game and holds the turn.
bool MayPlay(table::Game& game, int node, std::string_view not_your_turn) {
  // The seat comes before the turn, so a user who merely waits for the next game reads that he
  // isn't playing, not that it isn't his turn.
  if (game.table.SeatOf(node).status != table::SeatStatus::kPlaying) {
    SayTo(game, node, kNotInGame);
    return false;
  }
  if (game.table.current_turn != node) {
    SayTo(game, node, not_your_turn);
    return false;
  }
  return true;
}

// HIT, SPLIT and DOUBLE: the user holds a hand with that number.
bool HoldsHand(table::Game& game, int node, int hand) {
  // Only the upper bound is tested; the callers rely on hand being at least 1. With two hands, 3
  // is refused and 2 passes.
  if (hand > game.table.SeatOf(node).hand_count) {
    SayTo(game, node, Text("^A^nYou don't have ") + NumberText(hand) + " hands!");
    return false;
  }
  return true;
}

// What the other players read about a move: the plain form with one hand, the numbered form
// with several.
Text MoveText(const table::TableState& state, int node, const Text& name, std::string_view verb,
              int hand) {
  Text text = Text("^A^p") + name + " ^A^n" + verb;
  // The count is read when the text is built, so Split must build it before adding the new hand: a
  // first split reads "splits.", not "splits hand #1."
  if (state.SeatOf(node).hand_count != 1) text = text + " hand #" + NumberText(hand);
  return text + ".";
}

// A hand that busted costs `amount` at once, with the four texts.
void ChargeBust(table::Game& game, int node, const Text& name, int64_t amount) {
  table::Telling telling;
  // Queued before SettleHand adds to the same telling, so the bust is read ahead of the loss.
  telling.ToNode(node, kYouBusted);
  telling.ToOthers(node, Text("^A^p") + name + " ^A^nbusts!");
  table::SettleHand(game, telling, node, table::HandResult::kLoss, amount);
  table::WriteThenTell(game, telling);
}

// HIT and DOUBLE: the user plays, it is his turn, he holds the hand and it is not finished;
// otherwise the first test that fails is answered.
bool MayPlayOpenHand(table::Game& game, int node, int hand) {
  // The order matters: HoldsHand has to pass before the hand number may index seat.hands below.
  if (!MayPlay(game, node, kNotYourTurn) || !HoldsHand(game, node, hand)) return false;
  if (game.table.SeatOf(node).hands[table::Index(hand)].done) {
    SayTo(game, node, kCannotPlayHand);
    return false;
  }
  return true;
}

}  // namespace

void Insure(table::Game& game, int node) {
  if (!MayPlay(game, node, kNotYourTurnShort)) return;
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  if (seat.insured) {
    SayTo(game, node, kAlreadyInsured);
    return;
  }
  // Four characters are two cards, so a single hand still as dealt. A hit or a double makes it
  // six, and a split makes hand_count 2.
  if (seat.hand_count == 1 && seat.hands[1].cards.size() == 4) {
    SayTo(game, node, kInsuranceMade);
    SayToOthers(game, node,
                Text("^A^p") + hostlink::UserName(game.link, state.current_turn) +
                    " ^A^nmakes an insurance bet.");
    seat.insured = true;
    return;
  }
  SayTo(game, node, kCannotInsureNow);
}

void Stay(table::Game& game, int node) {
  if (!MayPlay(game, node, kNotYourTurnShort)) return;
  SayTo(game, node, kYouStay);
  SayToOthers(
      game, node,
      Text("^A^p") + hostlink::UserName(game.link, game.table.current_turn) + " ^A^nstays.");
  table::AdvanceTurn(game);
}

void Hit(table::Game& game, int node, int hand) {
  if (!MayPlayOpenHand(game, node, hand)) return;
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  table::Hand& played = seat.hands[table::Index(hand)];
  const Text name = hostlink::UserName(game.link, state.current_turn);
  SayToOthers(game, node, MoveText(state, node, name, "hits", hand));
  // The hand is shown with its new card while still open, because done hands are left out of the
  // display when there are several.
  table::AddCardToHand(played.cards, table::DrawCard(state, *game.random));
  table::ShowHands(game, node);
  table::RestartSecondsCount(state);
  game.console().WriteLine((name + " hits.").view());
  // 21 itself leaves the hand open, and the user may still hit or stay.
  if (table::HandValue(played.cards) > 21) {
    ChargeBust(game, node, name, seat.bet);
    game.console().WriteLine((name + " busts.").view());
    // Must be set before AllHandsDone is asked, or the last hand to bust would not pass the turn
    // on.
    played.done = true;
    if (table::AllHandsDone(state, node)) table::AdvanceTurn(game);
  }
}

void Split(table::Game& game, int node, int hand) {
  if (!MayPlay(game, node, kNotYourTurn) || !HoldsHand(game, node, hand)) return;
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  const size_t h = table::Index(hand);
  if (!table::CanSplit(state, node)) {
    SayTo(game, node, kCannotSplitNow);
    return;
  }
  // Both cards are copied out before either hand is written, since hand h is overwritten below.
  // "8S8H" gives "8S" and "8H".
  const Text first_card = seat.hands[h].cards.Sub(0, 2);
  const Text second_card = seat.hands[h].cards.Sub(2, 2);
  // Values are compared, not ranks: a king and a queen both count 10 and may be split.
  if (table::HandValue(first_card) != table::HandValue(second_card)) {
    SayTo(game, node, kCannotSplitDifferent);
    return;
  }
  SayTo(game, node, kYouSplit);
  table::RestartSecondsCount(state);
  SayToOthers(
      game, node,
      MoveText(state, node, hostlink::UserName(game.link, state.current_turn), "splits", hand));
  // The new hand takes the number after the last one, so existing hands keep theirs: splitting
  // hand 2 of 2 makes hand 3.
  const size_t k = ++seat.hand_count;
  seat.hands[k].cards = second_card;
  seat.hands[h].cards = first_card;
  // The split hand draws first, then the new one.
  table::AddCardToHand(seat.hands[h].cards, table::DrawCard(state, *game.random));
  table::AddCardToHand(seat.hands[k].cards, table::DrawCard(state, *game.random));
  table::ShowHands(game, node);
}

void DoubleDown(table::Game& game, int node, int hand) {
  if (!MayPlayOpenHand(game, node, hand)) return;
  table::TableState& state = game.table;
  table::Seat& seat = state.SeatOf(node);
  table::Hand& played = seat.hands[table::Index(hand)];
  if (played.cards.size() > 4) {
    SayTo(game, node, kCannotDoubleAfterHit);
    return;
  }
  const Text name = hostlink::UserName(game.link, state.current_turn);
  SayToOthers(game, node, MoveText(state, node, name, "doubles down", hand));
  table::AddCardToHand(played.cards, table::DrawCard(state, *game.random));
  played.stake = 2;
  SayTo(game, node, kYouDoubleDown);
  table::ShowHands(game, node);
  table::RestartSecondsCount(state);
  game.console().WriteLine((name + " doubles down.").view());
  if (table::HandValue(played.cards) > 21) {
    // The stake is already 2 here, so a bet of 25 costs 50. The bet is widened first, so the
    // product is computed in 64 bits.
    ChargeBust(game, node, name, int64_t{seat.bet} * played.stake);
    game.console().WriteLine((name + " busts.").view());
  }
  // Set whether or not the hand busted, which is what holds a doubled hand to one extra card: a
  // later HIT or DOUBLE of it is refused.
  played.done = true;
  if (table::AllHandsDone(state, node)) table::AdvanceTurn(game);
}

}  // namespace commands
