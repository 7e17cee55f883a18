/*
 * Resets the table and holds the rules for changing a balance or a hand and for asking about a
 * node's hands. The functions keep no state of their own. Those that take a node number check it
 * first, because SeatOf indexes without a check.
 */
#include "table/table_state.h"

#include <algorithm>
#include <limits>

namespace table {

void ResetTable(TableState& table) {
  for (size_t node = 1; node <= kNodes; ++node) {
    // Fields not named here fall back to Seat's defaults, which also clears all hands.
    table.seats[node] =
        Seat{.balance = table.settings.starting_balance, .bet = table.settings.default_bet};
  }
  for (size_t deck = 1; deck <= kDecks; ++deck) table.shoe[deck] = Text();
}

hostlink::PlayerStatusArray PlayerStatuses(const TableState& table) {
  hostlink::PlayerStatusArray statuses{};
  for (size_t node = 1; node <= kNodes; ++node) {
    statuses[node] = static_cast<uint8_t>(table.seats[node].status);
  }
  return statuses;
}

void ChangeBalance(TableState& table, int node, int64_t amount) {
  if (node < 1 || node > kNodes) return;
  int32_t& balance = table.SeatOf(node).balance;
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
  // Any amount beyond the width of the range reaches a limit from every balance; bounding it
  // first keeps the sum itself inside int64.
  const int64_t bounded = std::clamp(amount, kLowest - kHighest, kHighest - kLowest);
  // A balance of 2147483000 plus 1000 stops at 2147483647.
  balance = static_cast<int32_t>(std::clamp(balance + bounded, kLowest, kHighest));
}

void AddCardToHand(Text& hand, const Text& card) {
  hand += card;
  // A 13th card makes 26 letters; cutting back to 24 drops it whole, never half a card.
  hand.Truncate(kHandLetters);
}

bool AllHandsDone(const TableState& table, int node) {
  if (node < 1 || node > kNodes) return true;
  const Seat& seat = table.SeatOf(node);
  for (size_t h = 1; h <= seat.hand_count && h <= kMaxHands; ++h) {
    if (!seat.hands[h].done) return false;
  }
  return true;
}

bool CanSplit(const TableState& table, int node) {
  if (node < 1 || node > kNodes) return false;
  const Seat& seat = table.SeatOf(node);
  if (seat.hand_count >= kMaxHands) return false;
  // Needs no bound by kMaxHands, as the check above leaves at most 5 hands.
  for (size_t h = 1; h <= seat.hand_count; ++h) {
    if (seat.hands[h].cards.size() != 4) return false;
  }
  return true;
}

}  // namespace table
