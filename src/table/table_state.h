// The blackjack table: everything the dealer knows, as one block of plain data.
//
// Per-node items are indexed by node number 1 to 255 (entry 0 is never a player); hands by hand
// number 1 to 6 (entry 0 unused). A card is two letters, a rank from "A23456789TJQK" and a suit
// from "HDSC"; hands and the shoe's decks are texts of whole cards, the first card dealt first.
#pragma once

#include <array>
#include <cstdint>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/text.h"

namespace table {

using hostlink::Text;

// The table's numbers as the dealer has always had them: the defaults of TableSettings.
inline constexpr uint16_t StartingBalance = 1000;
inline constexpr uint8_t DefaultBet = 10;
inline constexpr uint8_t MaximumBet = 100;
inline constexpr uint8_t MinimumBet = 10;
inline constexpr uint16_t NewGameDelay = 19;
inline constexpr uint16_t FirstReminderTime = 60;
inline constexpr uint16_t SecondReminderTime = 90;
inline constexpr uint16_t TurnTimeLimit = 125;

// The table's numbers for a run, fixed before the table is reset and never changed after. The
// operator may set them (the settings file); whoever sets them keeps
// MinimumBet <= DefaultBet <= MaximumBet and FirstReminderTime < SecondReminderTime <
// TurnTimeLimit.
struct TableSettings {
  uint16_t starting_balance = StartingBalance;    // every node's balance at start and after leaving
  uint8_t default_bet = DefaultBet;               // every node's bet at start and after leaving
  uint8_t minimum_bet = MinimumBet;               // the smallest bet BET accepts
  uint8_t maximum_bet = MaximumBet;               // the largest bet BET accepts
  uint16_t new_game_delay = NewGameDelay;         // a deal is tried once SecondsCounter exceeds it
  uint16_t first_reminder = FirstReminderTime;    // SecondsCounter at the first turn reminder
  uint16_t second_reminder = SecondReminderTime;  // at the second turn reminder
  uint16_t turn_time_limit = TurnTimeLimit;       // at which the player is thrown out of the game

  bool operator==(const TableSettings&) const = default;
};

inline constexpr int kNodes = 255;            // nodes 1 to 255
inline constexpr int kMaxHands = 6;           // hands 1 to 6
inline constexpr int kDecks = 6;              // decks 1 to 6
inline constexpr size_t kHandLetters = 24;    // 12 cards
inline constexpr size_t kDealerLetters = 40;  // 20 cards
inline constexpr size_t kDeckLetters = 104;   // 52 cards
inline constexpr size_t kDeckEmptiesAt = 92;  // a deck with 46 cards dealt is emptied

inline constexpr char RankLetters[] = "A23456789TJQK";
inline constexpr char SuitLetters[] = "HDSC";

// PlayerStatus values.
inline constexpr uint8_t kNotAtTable = 0;
inline constexpr uint8_t kWaiting = 1;  // at the table, not in the current game
inline constexpr uint8_t kPlaying = 2;  // in the current game

// A node or hand number (1 to 255, 1 to 6) as an index into the table's arrays.
inline size_t Index(int number) {
  return static_cast<size_t>(number);
}

struct TableState {
  TableSettings settings;  // the numbers of this run's table
  bool game_in_progress = false;
  uint16_t seconds_counter = 0;
  // The node whose turn it is, -1 for the dealer's turn, 0 before the first game with players.
  int16_t current_turn = 0;
  Text dealer_hand;                          // at most kDealerLetters
  std::array<Text, kDecks + 1> shoe{};       // decks 1 to 6: the cards dealt since last emptied
  hostlink::MessageRecord dealer_message{};  // the turn notice that AdvanceTurn delivers

  hostlink::PlayerStatusArray player_status{};                              // [node]
  std::array<int32_t, kNodes + 1> balance{};                                // [node]
  std::array<uint8_t, kNodes + 1> bet{};                                    // [node]
  std::array<uint8_t, kNodes + 1> insured{};                                // [node]
  std::array<uint8_t, kNodes + 1> hand_count{};                             // [node]
  std::array<std::array<Text, kMaxHands + 1>, kNodes + 1> hands{};          // [node][hand]
  std::array<std::array<uint8_t, kMaxHands + 1>, kNodes + 1> hand_done{};   // [node][hand]
  std::array<std::array<uint8_t, kMaxHands + 1>, kNodes + 1> hand_stake{};  // [node][hand]

  // PlayerStatus of any node number; 0 outside 1 to 255.
  uint8_t StatusOf(int node) const {
    return node >= 1 && node <= kNodes ? player_status[Index(node)] : kNotAtTable;
  }
};

// The count of seconds (SecondsCounter): how long the pause between games, or the current turn,
// has lasted. These are its only operations.
//
// Starts the count again: at each deal, each passing of the turn, each move that keeps the turn
// (a hit, a split, a double down) and the end of each game.
inline void RestartSecondsCount(TableState& table) {
  table.seconds_counter = 0;
}
// Counts one change of the clock's seconds field.
inline void CountSecond(TableState& table) {
  ++table.seconds_counter;
}
// No game in progress, and the pause between games is over.
inline bool NewGameDue(const TableState& table) {
  return !table.game_in_progress && table.seconds_counter > table.settings.new_game_delay;
}
// A game in progress whose current turn has lasted exactly `seconds`.
inline bool TurnHasLasted(const TableState& table, uint16_t seconds) {
  return table.game_in_progress && table.seconds_counter == seconds;
}

// Every node: status 0, the settings' starting balance and default bet, no insurance, no hands
// (stake 1, not done); all decks empty. Leaves the table-wide items (the settings too) alone.
void ResetTable(TableState& table);

// Adds `amount` (any sign) to a node's balance; the balance stops at the limits of its 32-bit
// range instead of wrapping.
void ChangeBalance(TableState& table, int node, int64_t amount);

// Appends a card to a hand, keeping at most 12 cards (a 13th is lost to the hand).
void AddCardToHand(Text& hand, const Text& card);

// True when every hand 1 to HandCount of `node` is done; true with no hands.
bool AllHandsDone(const TableState& table, int node);
// False with 6 hands or more; otherwise true when every hand in use holds exactly two cards.
bool CanSplit(const TableState& table, int node);

}  // namespace table
