#include "table/shoe.h"

namespace table {

Text DrawCard(TableState& table, Random& random) {
  Text& deck = table.shoe[Index(random.Uniform(1, kDecks))];
  Text card;
  do {
    // Rank before suit on every attempt. No rank letter is a suit letter, so a match of the
    // two letters can only begin at a card boundary of the deck's record.
    const int rank = random.Uniform(1, 13);
    const int suit = random.Uniform(1, 4);
    card = Text() + kRankLetters[rank - 1] + kSuitLetters[suit - 1];
  } while (deck.Contains(card));
  deck += card;
  if (deck.size() >= kDeckEmptiesAt) deck = Text();
  return card;
}

}  // namespace table
