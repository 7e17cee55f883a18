/*
 * Plays the dealer's hand to its end, settles the playing nodes against it and clears the table
 * for the next game. The cards and hits are told as they happen, with pauses; the results are
 * gathered in a Telling while the balances change, and go out through WriteThenTell. One of two
 * settlements runs, depending on whether the dealer holds a two-card 21. The reset comes last,
 * because the settlement reads the hands, stakes and insurance that it wipes.
 */
#include "hostlink/receivers.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/say.h"
#include "table/shoe.h"

namespace table {
namespace {

using hostlink::NumberText;

// A card is two letters, so four letters are two cards: ASKH counts, 7S7D7H is 21 but does not. A
// split hand of ace and king counts as well.
bool IsBlackjack(const Text& cards) {
  return cards.size() == 4 && HandValue(cards) == 21;
}

// One and a half bets, the half rounded up: 10 pays 15, and 15 pays 15 + 8 = 23. The sum is done
// in int, so a bet near the top of uint8_t does not wrap.
int32_t BlackjackAmount(uint8_t bet) {
  return bet + (bet + 1) / 2;
}

Text ValueSuffix(const Text& cards) {
  return Text(" ^A^n(^A^p") + NumberText(HandValue(cards)) + "^A^n)";
}

void ShowDealerCards(const Game& game) {
  SayToTable(game, Text("^A^nDealer's cards: ") + CardsDisplay(game.table.dealer_hand) +
                       ValueSuffix(game.table.dealer_hand));
}

// The hand about to be settled, to the other players and then to its owner.
void ShowSettledHand(const Game& game, Telling& telling, int node, size_t hand) {
  const Text& cards = game.table.SeatOf(node).hands[hand].cards;
  const Text number = NumberText(static_cast<int64_t>(hand));
  telling.ToOthers(node, Text("^A^p") + hostlink::UserName(game.link, node) + "^A^n's hand #" +
                             number + ": " + CardsDisplay(cards) + ValueSuffix(cards));
  telling.ToNode(node, Text("^A^pYour^A^n hand #") + number + ":   " + CardsDisplay(cards) +
                           ValueSuffix(cards));
}

// A doubled hand has stake 2, so with a bet of 10 it wins or loses 20.
int32_t StakeOf(const Seat& seat, const Hand& hand) {
  return hand.stake * seat.bet;
}

// The dealer holds a blackjack: insurance wins, a player's blackjack pushes, the rest lose.
void SettleAgainstDealerBlackjack(Game& game, Telling& telling) {
  TableState& table = game.table;
  telling.ToTable("^A^nThe ^A^pdealer ^A^nhas a ^I^pblackjack^A^n!");
  for (int node = 1; node <= kNodes; ++node) {
    if (table.StatusOf(node) != SeatStatus::kPlaying) continue;
    const Seat& seat = table.SeatOf(node);
    // Outside the loop over the hands, so the insurance is paid once, and also when all of the
    // player's hands have busted.
    if (seat.insured) WinInsurance(game, telling, node);
    for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
      const Hand& hand = seat.hands[h];
      // A busted hand is neither shown nor charged here, even though the dealer has a blackjack.
      if (HandValue(hand.cards) > 21) continue;
      ShowSettledHand(game, telling, node, h);
      if (IsBlackjack(hand.cards)) {
        SettleHand(game, telling, node, HandResult::kPush, 0);
      } else {
        SettleHand(game, telling, node, HandResult::kLoss, StakeOf(seat, hand));
      }
    }
  }
}

// Every standing hand against the dealer's score (0 when he busted); the insurance is lost
// right after the first of them.
void SettleAgainstDealerScore(Game& game, Telling& telling, int dealer_score) {
  TableState& table = game.table;
  for (int node = 1; node <= kNodes; ++node) {
    if (table.StatusOf(node) != SeatStatus::kPlaying) continue;
    const Seat& seat = table.SeatOf(node);
    bool insurance_settled = false;
    for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
      const Hand& hand = seat.hands[h];
      const int value = HandValue(hand.cards);
      if (value > 21) continue;
      ShowSettledHand(game, telling, node, h);
      // Asked before the scores are compared: AHQD against the dealer's TD6C5S is 21 to 21 and
      // would otherwise push, but a blackjack beats three cards and pays its own amount.
      if (IsBlackjack(hand.cards)) {
        const Text name = hostlink::UserName(game.link, node);
        telling.ToNode(node, "^I^nYou got a ^I^pblackjack^I^n!");
        telling.ToOthers(node, Text("^A^p") + name + " ^A^nhas a ^A^pblackjack^A^n!");
        SettleHand(game, telling, node, HandResult::kWin, BlackjackAmount(seat.bet));
        telling.ToConsole((name + " gets a blackjack.").str());
      } else if (value > dealer_score) {
        SettleHand(game, telling, node, HandResult::kWin, StakeOf(seat, hand));
      } else if (value < dealer_score) {
        SettleHand(game, telling, node, HandResult::kLoss, StakeOf(seat, hand));
      } else {
        SettleHand(game, telling, node, HandResult::kPush, 0);
      }
      if (!insurance_settled) {
        // Set whether or not there is insurance; with split hands it keeps the loss from being
        // charged again after the second one.
        insurance_settled = true;
        if (seat.insured) LoseInsurance(game, telling, node);
      }
    }
  }
}

// Bets, balances, the turn and the dealer's cards stay as they are. Hands and insurance are wiped
// for nodes no longer at the table too, but their status is not turned back to waiting.
void EndGame(TableState& table) {
  table.game_in_progress = false;
  RestartSecondsCount(table);
  for (size_t n = 1; n <= kNodes; ++n) {
    Seat& seat = table.seats[n];
    if (seat.status == SeatStatus::kPlaying) seat.status = SeatStatus::kWaiting;
    seat.hands = {};
    seat.hand_count = 0;
    seat.insured = false;
  }
}

}  // namespace

void DealerPlays(Game& game) {
  TableState& table = game.table;
  Pacer& pacer = *game.pacer;

  SayToTable(game, Text());
  SayToTable(game, "^A^nThe ^A^pBlackjack dealer ^A^nnow plays.");
  pacer.WaitNextSecond();
  ShowDealerCards(game);
  pacer.WaitNextSecond();

  // He stands on every 17, a soft one included.
  while (HandValue(table.dealer_hand) < 17) {
    game.console().WriteLine("Dealer hits.");
    SayToTable(game, "^A^pDealer ^A^nhits.");
    // The whole hand is valued anew on each round, so an ace can fall from 11 to 1: AS5D is 16, KC
    // leaves it at 16, and 3H ends it at 19.
    table.dealer_hand += DrawCard(table, *game.random);
    table.dealer_hand.Truncate(kDealerLetters);
    pacer.WaitNextSecond();
    ShowDealerCards(game);
    pacer.WaitNextSecond();
  }
  pacer.WaitNextSecond();

  const int dealer_value = HandValue(table.dealer_hand);
  SayToTable(game, dealer_value <= 21 ? "^A^pDealer ^A^nstays.\r\n" : "^A^pDealer ^A^nbusts!\r\n");
  SayToTable(game, "^A^nThe ^A^pblackjack ^A^ngame is over!");

  // With 0 for a bust, a standing hand of any value is higher and wins by the ordinary comparison,
  // even a 5.
  const int dealer_score = dealer_value > 21 ? 0 : dealer_value;
  const bool dealer_blackjack = dealer_score == 21 && table.dealer_hand.size() == 4;
  // The settlement: every result worked out and paid, written in one transaction, then told.
  Telling settlement;
  if (dealer_blackjack) {
    SettleAgainstDealerBlackjack(game, settlement);
  } else {
    SettleAgainstDealerScore(game, settlement, dealer_score);
  }
  WriteThenTell(game, settlement);
  EndGame(table);
}

}  // namespace table
