// The simulator's bot: a player who reads what the dealer tells him and plays by basic strategy.
//
// It is a state machine without clocks or files of its own: the caller hands it the host's
// messages (Observe), tells it whether a dealer is on the host (SetDealer) and asks it what to do
// now (Step), passing a time in milliseconds each time. Step returns what the bot does: commands
// for the dealer ("/bj WORDS"), public lines, hostile actions at the dealer, leaving and coming
// back, log lines, and the end.
//
// The balance it keeps is computed only from what it is shown: it learns the starting amount from
// its first "CD", then adds and subtracts what the dealer announces (wins, losses, busts, fines,
// insurance) and what the rules take without a word (its open stakes when it is thrown out, one
// bet on a time-out, a fresh starting balance after it has left the host). After every game and at
// the end it asks "CD" again and logs both figures, so a test can hold the dealer to them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot_strategy.h"
#include "dealer_lines.h"
#include "host_files.h"

namespace kav {

// The misbehaviours a bot can be given, for tests of the dealer:
//   typos    aliases and odd spellings ("STYA", "h it", "DD") and the garbage "HTI" before a hit
//   garbage  commands that mean nothing ("XYZZY", "HIT0", an empty one)
//   abuse    hostile actions aimed at the dealer
//   leave    logging off in the middle of its own turn, and coming back a little later
//   drop     the same, but the host reports a lost line (MsgDropped)
//   noslash  commands typed in public without the slash ("bj hit")
inline constexpr std::array<std::string_view, 6> kMisbehaviours = {"typos", "garbage", "abuse",
                                                                   "leave", "drop",    "noslash"};

// Reads a comma-separated list of misbehaviours ("all" means every one). False, with `error`
// naming the culprit, for an unknown word.
bool ParseMisbehaviours(std::string_view list, std::set<std::string>& out, std::string& error);

struct BotConfig {
  std::string name = "Bot";
  uint32_t seed = 1;
  int games = 0;  // games to play before leaving; 0 for no end
  int think_min_ms = 200;
  int think_max_ms = 900;
  int bet = 0;  // a fixed bet; 0 for a new bet now and then between games
  // The dealer keeps a bank: the balance is the handle's, kept when the bot leaves the host and
  // when the dealer starts again. After a restart that cut a game short, the dealer's figure may
  // hold results the bot was never told; the bot logs that check as "after a cut game", with
  // what it had at stake, and takes the dealer's figure.
  bool bank = false;
  std::set<std::string> misbehave;
  // What the table gives a node that is new to it (the dealer's settings).
  long starting_balance = 1000;
  long default_bet = 10;
};

struct BotOutput {
  enum class Kind {
    kCommand,  // text: the words after "/bj"
    kPublic,   // text: a public line
    kAbuse,    // text: the word of a hostile action (see actions.h), aimed at the dealer
    kLeave,    // leave the host
    kDrop,     // lose the line (the host reports MsgDropped)
    kReturn,   // come back to the host
    kLog,      // text: a line for the bot's log
    kExit,     // done: the caller ends the program
  };
  Kind kind;
  std::string text;
};

struct BotHand {
  std::string cards;
  int stake = 1;
  bool busted = false;
  bool done = false;      // busted or doubled: the dealer plays it no more
  bool standing = false;  // the bot wants no more cards for it
  bool no_double = false;
};

class BotPlayer {
 public:
  explicit BotPlayer(BotConfig config);

  void SetDealer(bool present, int64_t now_ms);
  void Observe(const Message& message, int64_t now_ms);
  std::vector<BotOutput> Step(int64_t now_ms);
  // Finish: ask for the balance, log it, log off (at the next Steps).
  void RequestStop() { stop_requested_ = true; }
  bool done() const { return phase_ == Phase::kDone; }

  std::optional<long> computed_balance() const { return balance_; }
  std::optional<long> reported_balance() const { return reported_; }
  int games_played() const { return games_; }
  long bet() const { return bet_; }
  bool my_turn() const { return my_turn_; }
  char up_rank() const { return up_rank_; }
  int hand_count() const { return hand_count_; }
  const BotHand& hand(int h) const { return hands_[static_cast<size_t>(h)]; }

 private:
  enum class Phase { kWaitDealer, kSeated, kAway, kFinishing, kDone };
  enum class Await { kNone, kPlay, kHand };
  enum class Ask { kBase, kCheck, kFinal };

  void Handle(const DealerLine& line, int64_t now);
  void PlayTurn(int64_t now);
  void BetweenGames(int64_t now);
  void StartFinishing(int64_t now);
  void Join(int64_t now);
  void ResetHands();
  void Send(std::string words);
  void AskBalance(Ask ask);
  void Log(std::string line);
  void Charge(long amount, const std::string& why);
  bool CanSplit() const;
  std::string Compose(Move move, int hand);
  int Think();
  bool Chance(int one_in);
  bool Has(std::string_view misbehaviour) const {
    return config_.misbehave.count(std::string(misbehaviour)) > 0;
  }
  template <typename T>
  const T& Pick(const std::vector<T>& from);

  BotConfig config_;
  std::mt19937 rng_;
  std::vector<BotOutput> out_;

  Phase phase_ = Phase::kWaitDealer;
  bool dealer_present_ = false;
  bool joined_ = false;
  bool join_pending_ = false;
  int64_t rejoin_at_ = 0;
  bool dealt_ = false;
  bool my_turn_ = false;
  Await await_ = Await::kNone;
  int64_t await_deadline_ = 0;
  int64_t ready_at_ = 0;
  bool post_game_ = false;
  int64_t post_game_at_ = 0;
  bool stop_requested_ = false;
  int64_t finish_deadline_ = 0;
  bool final_answered_ = false;

  std::array<BotHand, 7> hands_{};
  int hand_count_ = 0;
  int acting_hand_ = 1;
  char up_rank_ = 0;
  bool no_split_ = false;

  long bet_ = 0;  // the table's default bet until the dealer says otherwise
  std::optional<long> balance_;
  std::optional<long> reported_;
  std::deque<Ask> asks_;
  bool cut_ = false;     // the dealer went while a game of ours was dealt or being settled
  long cut_stake_ = 0;   // what the bot had at stake in it
  int results_due_ = 0;  // hands still to hear a result of, once the game is over
  int games_ = 0;
  int games_begun_ = 0;
  int mismatches_ = 0;

  // What the misbehaviours have done in this turn or before this move.
  bool turn_abused_ = false;
  bool turn_leave_decided_ = false;
  bool move_prelude_done_ = false;
};

}  // namespace kav
