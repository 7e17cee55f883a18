// Many random games: users send random commands, sensible and not, leave the host, abuse the
// dealer, and the table's timed steps run at random points. After every step the table must be
// in a state the rules allow, and every balance must have moved by an amount the rules allow.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "support/command_test_fixture.h"
#include "table/hand.h"
#include "table/play.h"
#include "table/random.h"

namespace commands {
namespace {

// The script picks actors only among these nodes, while the checks run over every host node, so a
// step that touches a bystander's balance is caught too.
constexpr int kUsers = 5;  // nodes 1 to 5
constexpr int kSeeds = 30;
constexpr int kStepsPerSeed = 250;

// An entry listed twice is drawn twice as often, which keeps plain play common among the malformed
// input. The number 4294967306 is 2^32 + 10, so a parser that cut it to 32 bits would take it for
// a valid looking bet of 10.
const std::vector<std::string> kCommands = {
    "on",     "on",     "off",    "insure", "ins",       "stay",    "stay",   "stand",
    "hand",   "cd",     "$",      "hit",    "hit",       "hit",     "hit 2",  "hit 3",
    "hit 7",  "hit0",   "hitx",   "hit12",  "split",     "split",   "split2", "split 3",
    "split6", "double", "dd",     "dd2",    "dd 3",      "dd0",     "turn",   "scan",
    "bet",    "bte",    "bet 50", "bet 9",  "bet $64",   "bet 100", "bet -3", "bet 4294967306",
    "help",   "?",      "hello",  "",       "b e t 1 5",
};

const std::vector<std::string> kActions = {
    "waves at the dealer",
    "just slapped the dealer",
    "just poked the dealer across the back of the head!",
    "is hitting the dealer with a disruptor!",
};

// Every sum of one value from each list.
std::set<int64_t> Sums(const std::vector<std::vector<int64_t>>& choices) {
  // Starting from 0 means that no lists at all give {0}, that is, no movement allowed. An empty
  // inner list would leave no sums and so allow nothing. For {-10, 0, 10, 15} and {0, 10, -5} the
  // result runs from -15 to 25 in steps of 5, with equal sums merged.
  std::set<int64_t> sums = {0};
  for (const std::vector<int64_t>& choice : choices) {
    std::set<int64_t> next;
    for (int64_t sum : sums) {
      for (int64_t value : choice) next.insert(sum + value);
    }
    sums = std::move(next);
  }
  return sums;
}

// A copy of what one seat had at stake before a step. It has to be taken by value because the step
// may clear hands and stakes, and the allowed movement depends on the old ones. Hands count from
// 1, so entry 0 of both arrays stays unused.
struct NodeBefore {
  table::SeatStatus status;
  int32_t balance;
  int64_t bet;
  bool insured;
  uint8_t hand_count;
  std::array<table::Text, table::kMaxHands + 1> hands;
  std::array<uint8_t, table::kMaxHands + 1> stakes;
};

enum class Step {
  kStartGame,
  kDealerPlays,
  kTimeOut,
  kReminder,
  kCommand,
  kPublic,
  kAction,
  kLeave
};

class CommandPropertyTest : public testing::CommandTest {
 protected:
  std::array<NodeBefore, kHostNodes + 1> Before() {
    std::array<NodeBefore, kHostNodes + 1> before{};
    for (size_t n = 1; n <= kHostNodes; ++n) {
      const table::Seat& seat = state().seats[n];
      before[n] = {seat.status, seat.balance, seat.bet, seat.insured, seat.hand_count, {}, {}};
      for (size_t h = 1; h <= table::kMaxHands; ++h) {
        before[n].hands[h] = seat.hands[h].cards;
        before[n].stakes[h] = seat.hands[h].stake;
      }
    }
    return before;
  }

  // The amounts by which one node's balance may move in one step.
  static std::set<int64_t> Allowed(Step step, const NodeBefore& b, bool actor, int phrases) {
    // The bet is the one from before the step, and half of it rounds up: a bet of 15 gives 8, a
    // bet of 10 gives 5.
    const int64_t bet = b.bet;
    const int64_t half = (bet + 1) / 2;
    switch (step) {
      case Step::kDealerPlays: {
        // Only seats that were playing can win or lose when the dealer settles; a waiting user
        // must not move at all.
        if (b.status != table::SeatStatus::kPlaying) return {0};
        std::vector<std::vector<int64_t>> choices;
        for (size_t h = 1; h <= b.hand_count; ++h) {
          const int64_t stake = b.stakes[h] * bet;
          // A busted hand was already paid for in the step that busted it, so it adds no choice
          // here; charging it again would produce a sum outside the set.
          if (table::HandValue(b.hands[h]) > 21) continue;
          // Loss, tie, win, or the bet and a half of a blackjack, which does not grow with the
          // stake. With a bet of 15 and stake 2 that is -30, 0, 30 or 23. Each hand gets all four
          // whatever its cards are, so this checks that the amounts are possible, not that the
          // right one was paid.
          choices.push_back({-stake, 0, stake, bet + half});
        }
        if (b.insured) choices.push_back({0, bet, -half});
        return Sums(choices);
      }
      case Step::kTimeOut:
        // A time-out costs exactly one bet, and staying at the same balance would be an error for
        // the player who timed out.
        return actor ? std::set<int64_t>{-bet} : std::set<int64_t>{0};
      case Step::kCommand:
      case Step::kAction: {
        // Neither a command nor an action may move anybody else's money.
        if (!actor) return {0};
        // Busts and forfeits (stake 1 or 2 per hand), a lost insurance, and for actions fines.
        std::vector<std::vector<int64_t>> choices(table::kMaxHands, {0, -bet, -2 * bet});
        choices.push_back({0, -half});
        // Each abuse phrase can bring at most one fine of 100 to 300, so two phrases allow up to
        // 600. Plain commands skip the loop and can never be fined.
        for (int i = 0; step == Step::kAction && i < phrases; ++i) {
          choices.push_back({0, -100, -200, -300});
        }
        return Sums(choices);
      }
      default:
        // Starting a game, a reminder and public text cost nobody anything. For a user who leaves,
        // this covers the others; his own seat is checked separately by the caller.
        return {0};
    }
  }

  // The assertions return from this function only, so a caller must wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void CheckTable(const std::string& where) {
    const table::TableState& t = state();
    if (!t.game_in_progress) {
      for (size_t n = 1; n <= table::kNodes; ++n) {
        ASSERT_NE(t.seats[n].status, table::SeatStatus::kPlaying) << where << " node " << n;
        ASSERT_EQ(t.seats[n].hand_count, 0) << where << " node " << n;
        ASSERT_EQ(t.seats[n].insured, 0) << where << " node " << n;
        for (size_t h = 1; h <= table::kMaxHands; ++h) {
          ASSERT_TRUE(t.seats[n].hands[h].cards.empty()) << where << " node " << n;
          ASSERT_EQ(t.seats[n].hands[h].done, 0) << where << " node " << n;
          // The resting value of a stake is 1, not 0, because it multiplies the bet.
          ASSERT_EQ(t.seats[n].hands[h].stake, 1) << where << " node " << n;
        }
      }
      ASSERT_LE(t.current_turn, 0) << where;
      return;
    }
    for (size_t n = 1; n <= table::kNodes; ++n) {
      // Seats that are not playing are passed over because a user thrown out in mid-game keeps his
      // cards until the game ends.
      if (t.seats[n].status != table::SeatStatus::kPlaying) continue;
      ASSERT_GE(t.seats[n].hand_count, 1) << where << " node " << n;
      ASSERT_LE(t.seats[n].hand_count, table::kMaxHands) << where << " node " << n;
      for (size_t h = 1; h <= t.seats[n].hand_count; ++h) {
        ASSERT_GE(t.seats[n].hands[h].cards.size(), 2u) << where << " node " << n << " hand " << h;
        ASSERT_LE(t.seats[n].hands[h].cards.size(), table::kHandLetters) << where;
        // A card takes two letters, such as TD, so an odd length would mean half a card.
        ASSERT_EQ(t.seats[n].hands[h].cards.size() % 2, 0u) << where;
      }
    }
    // The turn always belongs to a player still in the game, or to the dealer.
    ASSERT_TRUE(t.current_turn == -1 || t.StatusOf(t.current_turn) == table::SeatStatus::kPlaying)
        << where << " turn " << t.current_turn;
  }
};

TEST_F(CommandPropertyTest, RandomGamesKeepTheTableWithinItsRules) {
  for (int node = 1; node <= kUsers; ++node) Guest(node, 'U' + std::to_string(node), node % 2 == 0);
  int games = 0;
  int settled = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    // The dealer's generator lives for one seed only, and the game keeps a plain pointer to it,
    // which the next seed replaces.
    table::SystemRandom dealer_random(static_cast<uint64_t>(seed));
    game().random = &dealer_random;
    // The script has a generator of its own, so the number of cards drawn does not shift the
    // choice of steps. The sequence repeats for a seed with the same standard library; another
    // library may map the same numbers differently.
    std::mt19937 script(static_cast<unsigned>(seed) * 7919u);
    // The argument must be at least 1, since 0 - 1 would wrap to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(script); };
    ResetTable(state());
    state().game_in_progress = false;
    state().current_turn = 0;

    for (int step_number = 0; step_number < kStepsPerSeed; ++step_number) {
      const table::TableState& t = state();
      Step step;
      const size_t roll = pick(100);
      // One roll serves the whole chain, so each limit counts only what the earlier branches left.
      // With no game, 0 to 24 starts one and 25 to 81 is a command; in a player's turn 0 to 3
      // times out, 4 and 5 remind and 6 to 81 is a command.
      if (t.game_in_progress && t.current_turn == -1 && roll < 80) {
        step = Step::kDealerPlays;  // sometimes a message comes first, in the same pass
      } else if (!t.game_in_progress && roll < 25) {
        step = Step::kStartGame;
      } else if (t.game_in_progress && t.current_turn > 0 && roll < 4) {
        step = Step::kTimeOut;
      } else if (t.game_in_progress && t.current_turn > 0 && roll < 6) {
        step = Step::kReminder;
      } else if (roll < 82) {
        step = Step::kCommand;
      } else if (roll < 88) {
        step = Step::kAction;
      } else if (roll < 94) {
        step = Step::kPublic;
      } else {
        step = Step::kLeave;
      }
      // The player whose turn it is acts more often than the others.
      int actor = static_cast<int>(pick(kUsers)) + 1;
      if (t.current_turn > 0 && pick(3) != 0) actor = t.current_turn;
      // Timed steps concern the player in turn, and the allowed loss is looked up by actor, so a
      // random actor here would blame the wrong node.
      if (step == Step::kTimeOut || step == Step::kReminder) actor = t.current_turn;

      // The snapshot must come before the switch, as everything below compares against it.
      const auto before = Before();
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step_number);
      int phrases = 0;
      switch (step) {
        case Step::kStartGame:
          table::StartGame(game());
          // A start may be refused, so only games really in progress are counted.
          games += state().game_in_progress ? 1 : 0;
          break;
        case Step::kDealerPlays:
          table::DealerPlays(game());
          ++settled;
          break;
        case Step::kTimeOut:
          table::TurnTimedOut(game());
          break;
        case Step::kReminder:
          table::TurnReminder(game());
          break;
        case Step::kCommand:
          if (pick(10) == 0) {
            std::string junk;
            // Zero to seven characters, so an empty command can occur; the 21 is the length of the
            // alphabet and has to follow any change to it.
            for (size_t i = pick(8); i > 0; --i) junk += "ABDHILNOPSTUY0123 $-?"[pick(21)];
            Command(actor, junk);
          } else {
            Command(actor, kCommands[pick(kCommands.size())]);
          }
          break;
        case Step::kAction: {
          const std::string& action = kActions[pick(kActions.size())];
          phrases = AbusePhrasesFound(action);
          if (pick(5) == 0) {
            Deliver(hostlink::MsgAction, actor, action, static_cast<int>(pick(kUsers)) + 1);
            // An action delivered with a node as its last argument must bring no fine, so no
            // phrases are allowed for.
            phrases = 0;
          } else {
            Act(actor, action);
          }
          break;
        }
        case Step::kPublic:
          Deliver(hostlink::MsgPublicText, actor, pick(2) == 0 ? "bj hit 2" : "hello");
          break;
        case Step::kLeave:
          Deliver(pick(2) == 0 ? hostlink::MsgLogOff : hostlink::MsgDropped, actor, "");
          break;
      }

      ASSERT_NO_FATAL_FAILURE(CheckTable(where));
      for (size_t n = 1; n <= kHostNodes; ++n) {
        const bool is_actor = static_cast<int>(n) == actor;
        ASSERT_GE(state().seats[n].bet, table::kMinimumBet) << where;
        ASSERT_LE(state().seats[n].bet, table::kMaximumBet) << where;
        if (step == Step::kLeave && is_actor) {
          ASSERT_EQ(state().seats[n].balance, table::kStartingBalance) << where;
          ASSERT_EQ(state().seats[n].bet, table::kDefaultBet) << where;
          // Leaving resets the balance to the starting amount, a jump of any size, so the movement
          // check below would not fit.
          continue;
        }
        // The bet is frozen only while a seat plays both before and after the step; users outside
        // the game may change theirs.
        if (before[n].status == table::SeatStatus::kPlaying &&
            state().seats[n].status == table::SeatStatus::kPlaying) {
          ASSERT_EQ(state().seats[n].bet, before[n].bet)
              << where << ": a bet changed during a game";
        }
        // Widening before subtracting keeps the difference exact even for balances near the 32-bit
        // limits.
        const int64_t delta = int64_t{state().seats[n].balance} - before[n].balance;
        const std::set<int64_t> allowed = Allowed(step, before[n], is_actor, phrases);
        ASSERT_TRUE(allowed.count(delta) == 1)
            << where << " node " << n << " moved by " << delta << " (bet " << before[n].bet
            << ", status " << static_cast<int>(before[n].status) << ")";
      }
      if (step_number % 16 == 0) ClearMail();
    }
  }
  // The games did get played through, not just started.
  EXPECT_GT(games, kSeeds);
  EXPECT_GT(settled, kSeeds);
  // The last seed's generator is gone by now, so the pointer goes back to the fixture's own.
  game().random = &random_;
}

}  // namespace
}  // namespace commands
