/*
 * Turns cards written as text into a blackjack move. BasicStrategy tries the pair table first,
 * then the soft totals, then the hard ones; a pair that is not split falls through to its total.
 * Totals and softness come from one shared count, and nothing is kept between calls.
 */
#include "bot_strategy.h"

namespace kav {
namespace {

bool Between(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// `pair` is the value of one of the two cards, and `up` is 11 for an ace. A false answer leaves
// the pair to be played by its total: nines against a 7 become a hard 18 and stand.
bool ShouldSplit(int pair, int up) {
  switch (pair) {
    case 11:
      return true;  // aces
    case 10:
      return false;  // tens stand on 20
    case 9:
      return Between(up, 2, 6) || up == 8 || up == 9;
    case 8:
      return true;
    case 7:
      return Between(up, 2, 7);
    case 6:
      return Between(up, 2, 6);
    case 5:
      return false;  // a hard 10
    case 4:
      return up == 5 || up == 6;
    case 3:
    case 2:
      return Between(up, 2, 7);
    default:
      return false;
  }
}

}  // namespace

const char* MoveName(Move move) {
  switch (move) {
    case Move::kHit:
      return "hit";
    case Move::kStand:
      return "stand";
    case Move::kDouble:
      return "double";
    case Move::kSplit:
      return "split";
  }
  return "?";
}

int RankValue(char rank) {
  if (rank == 'A') return 11;
  if (rank == 'T' || rank == 'J' || rank == 'Q' || rank == 'K') return 10;
  if (rank >= '2' && rank <= '9') return rank - '0';
  return 0;
}

namespace {
// Total and the number of aces still counted 11.
void Count(std::string_view cards, int& total, int& soft_aces) {
  total = 0;
  soft_aces = 0;
  // Needs a suit beside each rank, so a lone last letter is not counted.
  for (size_t i = 0; i + 1 < cards.size(); i += 2) {
    total += RankValue(cards[i]);
    if (cards[i] == 'A') ++soft_aces;
  }
  // Each pass drops one ace from 11 to 1: AHAS9D starts at 31 with two soft aces and ends at 21
  // with one, so it is still soft.
  while (total > 21 && soft_aces > 0) {
    total -= 10;
    --soft_aces;
  }
}
}  // namespace

int HandTotal(std::string_view cards) {
  int total = 0, soft = 0;
  Count(cards, total, soft);
  return total;
}

bool IsSoft(std::string_view cards) {
  int total = 0, soft = 0;
  Count(cards, total, soft);
  return soft > 0;
}

Move BasicStrategy(std::string_view cards, char up_rank, bool can_split, bool can_double) {
  const int up = RankValue(up_rank);
  // Four letters are two cards, and the size is tested before cards[2] is read. Ranks are compared
  // by value, so THKS counts as a pair of tens.
  if (can_split && cards.size() == 4 && RankValue(cards[0]) == RankValue(cards[2]) &&
      ShouldSplit(RankValue(cards[0]), up)) {
    return Move::kSplit;
  }
  const Move double_else_hit = can_double ? Move::kDouble : Move::kHit;
  const Move double_else_stand = can_double ? Move::kDouble : Move::kStand;
  const int total = HandTotal(cards);
  if (IsSoft(cards)) {
    if (total >= 19) return Move::kStand;
    if (total == 18) {
      if (Between(up, 3, 6)) return double_else_stand;
      if (up == 2 || up == 7 || up == 8) return Move::kStand;
      return Move::kHit;
    }
    if (total == 17) return Between(up, 3, 6) ? double_else_hit : Move::kHit;
    if (total >= 15) return Between(up, 4, 6) ? double_else_hit : Move::kHit;
    if (total >= 13) return Between(up, 5, 6) ? double_else_hit : Move::kHit;
    return Move::kHit;
  }
  if (total >= 17) return Move::kStand;
  if (total >= 13) return Between(up, 2, 6) ? Move::kStand : Move::kHit;
  if (total == 12) return Between(up, 4, 6) ? Move::kStand : Move::kHit;
  // An ace is 11 here and falls outside 2 to 10, so 11 against an ace hits.
  if (total == 11) return Between(up, 2, 10) ? double_else_hit : Move::kHit;
  if (total == 10) return Between(up, 2, 9) ? double_else_hit : Move::kHit;
  if (total == 9) return Between(up, 3, 6) ? double_else_hit : Move::kHit;
  return Move::kHit;
}

}  // namespace kav
