/*
 * Values a text of cards and turns it into coloured display text, both by walking it two letters
 * at a time, rank then suit. ShowHands joins the two results into lines and sends them through
 * SayTo. It reads the table but changes nothing in it.
 */
#include "table/hand.h"

#include <algorithm>

#include "table/say.h"

namespace table {
namespace {

Text ValueSuffix(const Text& cards) {
  return Text(" ^A^n(^A^p") + hostlink::NumberText(HandValue(cards)) + "^A^n)";
}

}  // namespace

uint8_t HandValue(const Text& cards) {
  int aces = 0;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (cards[i] == 'A') ++aces;
  }
  int total = 0;
  for (size_t i = 0; i + 1 < cards.size(); i += 2) {
    const char rank = cards[i];
    if (rank == 'A') {
      total += 11;
    } else if (rank == 'T' || rank == 'J' || rank == 'Q' || rank == 'K') {
      total += 10;
    } else if (rank >= '2' && rank <= '9') {
      total += rank - '0';
    }
  }
  // ASAHADAC7S starts at 51 and gives up 10 three times, ending at 21 with one ace still worth 11.
  while (total > 21 && aces > 0) {
    total -= 10;
    --aces;
  }
  // Real hands stay far below a byte; a text of 255 letters could not.
  return static_cast<uint8_t>(std::min(total, 255));
}

Text CardsDisplay(const Text& cards) {
  Text shown;
  for (size_t i = 0; i + 1 < cards.size(); i += 2) {
    const char rank = cards[i];
    const char suit = cards[i + 1];
    if (suit == 'D' || suit == 'H') {
      shown += Text("^H^e") + rank + suit + "^A^k ";
    } else if (suit == 'C' || suit == 'S') {
      shown += Text("^H^a") + rank + suit + "^A^k ";
    } else {
      shown += "^H^a  ^A^k";
    }
  }
  return shown;
}

void ShowHands(Game& game, int node) {
  const TableState& table = game.table;
  const Seat& seat = table.SeatOf(node);
  // With KD5C the node gets KD and the value 10, so neither the cards nor the number give the hole
  // card away.
  const Text up_card = table.dealer_hand.Sub(0, 2);
  SayTo(game, node,
        Text("^A^nDealer's cards: ") + CardsDisplay(up_card) + "^H^a  ^A^n  (^A^p" +
            hostlink::NumberText(HandValue(up_card)) + "^A^n)");
  const uint8_t count = seat.hand_count;
  // A lone hand is shown even when done, unlike in the loop below.
  if (count <= 1) {
    const Text& hand = seat.hands[1].cards;
    SayTo(game, node, Text("^A^nYour cards:     ") + CardsDisplay(hand) + ValueSuffix(hand));
    return;
  }
  // The second bound keeps h inside the array. Numbers are not closed up: with hand 2 done, the
  // lines read #1 and #3.
  for (size_t h = 1; h <= count && h <= kMaxHands; ++h) {
    if (seat.hands[h].done) continue;
    const Text& hand = seat.hands[h].cards;
    SayTo(game, node,
          Text("^A^nHand #") + hostlink::NumberText(static_cast<int64_t>(h)) + ":      " +
              CardsDisplay(hand) + ValueSuffix(hand));
  }
}

}  // namespace table
