// Test support for the commands: users on the fixture's host, players put into a known game
// state, and messages delivered to the dealer as the host would hand them over.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "hostlink/records.h"
#include "support/test_game.h"

namespace commands::testing {

class CommandTest : public table::testing::GameTest {
 protected:
  // A user on the host who is not at the table.
  void Guest(int node, const std::string& name, bool female = false) {
    User(node, name, female);
    names_[node] = name;
  }
  // A user at the table, waiting for the next deal.
  void Joined(int node, const std::string& name, bool female = false) {
    Seat(node, name, female);
    names_[node] = name;
  }
  // A player in the current game with these hands, each written as cards with blanks between
  // ("AS KH"); the game is in progress. The dealer's cards stay as the test set them.
  void Playing(int node, const std::string& name, std::initializer_list<std::string_view> hands,
               bool female = false) {
    Joined(node, name, female);
    table::Seat& seat = state().SeatOf(node);
    seat.status = table::SeatStatus::kPlaying;
    seat.hand_count = static_cast<uint8_t>(hands.size());
    size_t h = 1;
    for (std::string_view cards : hands) seat.hands[h++].cards = Letters(cards);
    state().game_in_progress = true;
  }
  void TurnOf(int node) { state().current_turn = static_cast<int16_t>(node); }
  void DealerHas(std::string_view cards) { state().dealer_hand = Letters(cards); }

  // "/BJ " + text, typed on `node`.
  void Command(int node, std::string_view text) { Deliver(hostlink::MsgPrivate, node, text); }
  // A message of any type from `node`, with the node's user name as its sender.
  void Deliver(int type, int node, std::string_view text, int to_node = -1) {
    hostlink::MessageRecord message = hostlink::BuildMessage(
        type, static_cast<int16_t>(node), hostlink::Text(names_[node]), hostlink::Text(text));
    message.to_node = static_cast<int16_t>(to_node);
    HandleMessage(game(), message);
  }
  // An action of the user on `node` aimed at the dealer.
  void Act(int node, std::string_view text) {
    Deliver(hostlink::MsgAction, node, text, kDealerNode);
  }

  int32_t Balance(int node) { return state().SeatOf(node).balance; }
  table::SeatStatus Status(int node) { return state().SeatOf(node).status; }
  uint8_t BetOf(int node) { return state().SeatOf(node).bet; }
  std::string Hand(int node, int hand) {
    return state().SeatOf(node).hands[static_cast<size_t>(hand)].cards.str();
  }

  // The table as text, one line per host node and one for the table-wide items, to show that a
  // refused command changed nothing.
  std::vector<std::string> Snapshot() {
    const table::TableState& t = state();
    std::vector<std::string> lines;
    lines.push_back("game " + std::to_string(t.game_in_progress) + " turn " +
                    std::to_string(t.current_turn) + " seconds " +
                    std::to_string(t.seconds_counter) + " dealer " + t.dealer_hand.str());
    for (size_t n = 1; n <= kHostNodes; ++n) {
      const table::Seat& seat = t.seats[n];
      std::string line =
          std::to_string(n) + ": status " + std::to_string(static_cast<int>(seat.status)) +
          " balance " + std::to_string(seat.balance) + " bet " + std::to_string(seat.bet) +
          " insured " + std::to_string(seat.insured) + " hands " + std::to_string(seat.hand_count);
      for (size_t h = 1; h <= table::kMaxHands; ++h) {
        const table::Hand& hand = seat.hands[h];
        line += " [" + hand.cards.str() + " done " + std::to_string(hand.done) + " stake " +
                std::to_string(hand.stake) + "]";
      }
      lines.push_back(line);
    }
    return lines;
  }

  static hostlink::Text Letters(std::string_view cards) {
    hostlink::Text letters;
    for (char c : cards) {
      if (c != ' ') letters.Append(c);
    }
    return letters;
  }

  std::map<int, std::string> names_;
};

}  // namespace commands::testing
