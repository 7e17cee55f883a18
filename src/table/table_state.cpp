/*
 * Holds the operations that change or question the table's per-node data: the reset, the balance,
 * the cards of a hand and two checks on a node's hands. Settings must be in place before
 * ResetTable, which copies from them. The functions that take a node number check its range before
 * using it as an index.
 */
#include "table/table_state.h"

#include <algorithm>
#include <limits>

namespace table {

void ResetTable(TableState& table) {
  for (size_t node = 1; node <= kNodes; ++node) {
    table.player_status[node] = kNotAtTable;
    table.balance[node] = table.settings.starting_balance;
    table.bet[node] = table.settings.default_bet;
    table.insured[node] = 0;
    for (size_t hand = 1; hand <= kMaxHands; ++hand) {
      table.hands[node][hand] = Text();
      table.hand_stake[node][hand] = 1;
      table.hand_done[node][hand] = 0;
    }
    table.hand_count[node] = 0;
  }
  for (size_t deck = 1; deck <= kDecks; ++deck) table.shoe[deck] = Text();
}

void ChangeBalance(TableState& table, int node, int64_t amount) {
  if (node < 1 || node > kNodes) return;
  int32_t& balance = table.balance[Index(node)];
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
  // Any amount beyond the width of the range reaches a limit from every balance; bounding it
  // first keeps the sum itself inside int64.
  const int64_t bounded = std::clamp(amount, kLowest - kHighest, kHighest - kLowest);
  // The sum is made in 64 bits and then limited: 2147483640 plus 100 stops at 2147483647.
  balance = static_cast<int32_t>(std::clamp(balance + bounded, kLowest, kHighest));
}

void AddCardToHand(Text& hand, const Text& card) {
  hand += card;
  // A card is two letters, so a 13th card makes 26 and the cut to 24 removes exactly that card.
  hand.Truncate(kHandLetters);
}

bool AllHandsDone(const TableState& table, int node) {
  if (node < 1 || node > kNodes) return true;
  const size_t n = Index(node);
  // The second bound keeps the index inside the array whatever hand_count holds.
  for (size_t hand = 1; hand <= table.hand_count[n] && hand <= kMaxHands; ++hand) {
    if (table.hand_done[n][hand] == 0) return false;
  }
  return true;
}

// Looks at all hands of the node, not just one: a single hand of three cards (six letters) makes
// the answer false.
bool CanSplit(const TableState& table, int node) {
  if (node < 1 || node > kNodes) return false;
  const size_t n = Index(node);
  if (table.hand_count[n] >= kMaxHands) return false;
  for (size_t hand = 1; hand <= table.hand_count[n]; ++hand) {
    if (table.hands[n][hand].size() != 4) return false;
  }
  return true;
}

}  // namespace table
