// The blackjack table: everything the dealer knows, as one block of plain data.
//
// One seat per node number 1 to 255 (entry 0 is never a player), each with its hands by hand
// number 1 to 6 (entry 0 unused). A card is two letters, a rank from "A23456789TJQK" and a suit
// from "HDSC"; hands and the shoe's decks are texts of whole cards, the first card dealt first.
#pragma once

#include <array>
#include <cstdint>

#include "hostlink/link.h"
#include "hostlink/text.h"

namespace table {

using hostlink::Text;

// The table's numbers as the dealer has always had them: the defaults of TableSettings.
inline constexpr uint16_t kStartingBalance = 1000;
inline constexpr uint8_t kDefaultBet = 10;
inline constexpr uint8_t kMaximumBet = 100;
inline constexpr uint8_t kMinimumBet = 10;
inline constexpr uint16_t kNewGameDelay = 19;
inline constexpr uint16_t kFirstReminderTime = 60;
inline constexpr uint16_t kSecondReminderTime = 90;
inline constexpr uint16_t kTurnTimeLimit = 125;

// The table's numbers for a run, fixed before the table is reset and never changed after. The
// operator may set them (the settings file); whoever sets them keeps
// minimum_bet <= default_bet <= maximum_bet and first_reminder < second_reminder <
// turn_time_limit.
struct TableSettings {
  uint16_t starting_balance = kStartingBalance;  // every seat's balance at start, after leaving
  uint8_t default_bet = kDefaultBet;             // every seat's bet at start and after leaving
  uint8_t minimum_bet = kMinimumBet;             // the smallest bet BET accepts
  uint8_t maximum_bet = kMaximumBet;             // the largest bet BET accepts
  uint16_t new_game_delay = kNewGameDelay;       // a deal is tried once seconds_counter exceeds it
  uint16_t first_reminder = kFirstReminderTime;  // seconds_counter at the first turn reminder
  uint16_t second_reminder = kSecondReminderTime;  // at the second turn reminder
  uint16_t turn_time_limit = kTurnTimeLimit;       // at which the player is thrown out of the game

  bool operator==(const TableSettings&) const = default;
};

inline constexpr int kNodes = 255;            // nodes 1 to 255
inline constexpr int kMaxHands = 6;           // hands 1 to 6
inline constexpr int kDecks = 6;              // decks 1 to 6
inline constexpr size_t kHandLetters = 24;    // 12 cards
inline constexpr size_t kDealerLetters = 40;  // 20 cards
inline constexpr size_t kDeckLetters = 104;   // 52 cards
inline constexpr size_t kDeckEmptiesAt = 92;  // a deck with 46 cards dealt is emptied

inline constexpr char kRankLetters[] = "A23456789TJQK";
inline constexpr char kSuitLetters[] = "HDSC";

// Where the user on a node stands with the table. The values are the status bytes that the
// senders read (PlayerStatuses).
enum class SeatStatus : uint8_t {
  kNotAtTable = 0,
  kWaiting = 1,  // at the table, not in the current game
  kPlaying = 2,  // in the current game
};

// A node or hand number (1 to 255, 1 to 6) as an index into the table's arrays.
inline size_t Index(int number) {
  return static_cast<size_t>(number);
}

// One hand of a player in the current game.
struct Hand {
  Text cards;         // at most kHandLetters
  uint8_t stake = 1;  // 1, or 2 once doubled down: the hand wins or loses stake times the bet
  bool done = false;  // takes no more cards: it busted on a hit, or it was doubled down
};

// What the table knows of the user on one node.
struct Seat {
  SeatStatus status = SeatStatus::kNotAtTable;
  int32_t balance = 0;   // may go below 0
  uint8_t bet = 0;       // the stake per hand
  bool insured = false;  // an insurance bet made in the current game, settled with his hands
  // The hands in play: 1 after the deal, one more per split, 0 between games.
  uint8_t hand_count = 0;
  std::array<Hand, kMaxHands + 1> hands{};  // by hand number 1 to 6 (entry 0 unused)
};

struct TableState {
  TableSettings settings;  // the numbers of this run's table
  bool game_in_progress = false;
  uint16_t seconds_counter = 0;
  // The node whose turn it is, -1 for the dealer's turn, 0 before the first game with players.
  int16_t current_turn = 0;
  Text dealer_hand;                      // at most kDealerLetters; the first card is the up card
  std::array<Text, kDecks + 1> shoe{};   // decks 1 to 6: the cards dealt since last emptied
  std::array<Seat, kNodes + 1> seats{};  // by node 1 to 255 (entry 0 is never a player)

  // The seat of `node`, 1 to 255.
  Seat& SeatOf(int node) { return seats[Index(node)]; }
  const Seat& SeatOf(int node) const { return seats[Index(node)]; }
  // The status of any node number; kNotAtTable outside 1 to 255.
  SeatStatus StatusOf(int node) const {
    return node >= 1 && node <= kNodes ? seats[Index(node)].status : SeatStatus::kNotAtTable;
  }
};

// Every seat's status as a byte (entry 0 stays 0): what the senders read to find the players.
hostlink::PlayerStatusArray PlayerStatuses(const TableState& table);

// The count of seconds (seconds_counter): how long the pause between games, or the current turn,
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

// Every seat: not at the table, the settings' starting balance and default bet, no insurance, no
// hands (stake 1, not done); all decks empty. Leaves the table-wide items (the settings too) alone.
void ResetTable(TableState& table);

// Adds `amount` (any sign) to a node's balance; the balance stops at the limits of its 32-bit
// range instead of wrapping.
void ChangeBalance(TableState& table, int node, int64_t amount);

// Appends a card to a hand, keeping at most 12 cards (a 13th is lost to the hand).
void AddCardToHand(Text& hand, const Text& card);

// True when every hand 1 to hand_count of `node` is done; true with no hands.
bool AllHandsDone(const TableState& table, int node);
// False with 6 hands or more; otherwise true when every hand in use holds exactly two cards.
bool CanSplit(const TableState& table, int node);

}  // namespace table
