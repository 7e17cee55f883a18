// The main loop: passes until ESC or a stop signal, the second counter, and the wait for the
// next second that the table's timed steps use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/lock_file.h"
#include "platform/waiter.h"
#include "table/game.h"
#include "table/table_state.h"

namespace lifecycle {

class ConsoleScreen;

// What a pass calls outside the loop itself: the table's course of a game, the host link's
// reading of messages, the console.
class LoopSteps {
 public:
  virtual ~LoopSteps() = default;
  virtual void StartGame() = 0;
  virtual void TurnReminder() = 0;
  virtual void TurnTimedOut() = 0;
  // Whether to read messages. `flag_may_have_changed` false: the waiter saw no change of the
  // change index since the pass before, so only what that pass left waiting can count.
  virtual bool ChangeFlagSet(bool flag_may_have_changed) = 0;
  // Reads every waiting message and handles each to its end.
  virtual void ReadPendingMessages() = 0;
  virtual void DealerPlays() = 0;
  // Once per pass, after the wait: lets the console catch up (a resized terminal, say).
  virtual void RefreshConsole() {}
  // Once a second: whether the node is still the dealer's (its lock kept, taken again when
  // need be). False ends the loop at once, without the rest of the pass.
  virtual bool NodeStillHeld() { return true; }
  // Once for every second counted (by a pass or by WaitNextSecond), after NodeStillHeld: the
  // bank's renewals and retries.
  virtual void EverySecond() {}
};

// The real steps for `game`: the table's operations, hostlink's receivers handing every message
// to commands::HandleMessage (ChangeFlagSet takes the flag, clearing it, for the
// ReadPendingMessages that follows, and is also true while the last pass left marked slots
// waiting for their records), `console`'s Refresh (none when null), and KeepNodeLock on
// `locks` for the game's node (none when null), saying on the game's console when the lock
// was taken again or lost.
class GameSteps final : public LoopSteps {
 public:
  GameSteps(table::Game& game, ConsoleScreen* console,
            std::unique_ptr<platform::LockFile>* locks = nullptr)
      : game_(game), console_(console), locks_(locks) {}
  void StartGame() override;
  void TurnReminder() override;
  void TurnTimedOut() override;
  bool ChangeFlagSet(bool flag_may_have_changed) override;
  void ReadPendingMessages() override;
  void DealerPlays() override;
  void RefreshConsole() override;
  bool NodeStillHeld() override;
  void EverySecond() override;

  // Once NodeStillHeld has been false: why the node is no longer this dealer's, as a sentence
  // without its full stop. Empty before.
  const std::string& lost_reason() const { return lost_reason_; }

 private:
  table::Game& game_;
  ConsoleScreen* console_;
  std::unique_ptr<platform::LockFile>* locks_;
  std::string lost_reason_;
  hostlink::WaitingSlots waiting_{};  // marked slots that the last pass left waiting
};

// One pass, in order:
//   1. read the clock; when its seconds field differs from last_second, store it there, count
//      one second (at most one per pass, however long the pass took) and ask NodeStillHeld:
//      when false, the loop ends here (node_lost() tells why);
//   2. no game in progress and seconds_counter > the table's new_game_delay: StartGame;
//   3-5. a game in progress and seconds_counter == first_reminder, == second_reminder:
//      TurnReminder; == turn_time_limit: TurnTimedOut (the table's settings);
//   6. ChangeFlagSet: ReadPendingMessages (the flag may have changed unless the last wait was
//      the waiter's bound or the next second and the waiter reports every change);
//   7. ReleaseTimeSlice, then RefreshConsole;
//   8. current_turn == -1 and a game in progress: DealerPlays;
//   9. a key waiting: read it;
//  10. the key read was ESC, or a stop was requested, or the node was lost in a step of this
//      pass (below): the loop ends after this pass.
// Each test sees what the steps before it in the same pass changed.
//
// The loop is also the table's Pacer: WaitNextSecond keeps last_second in step with the loop's
// own count, and asks NodeStillHeld, then EverySecond, for each second it counts, so that the
// node is looked after and the bank's seats renewed once a second also while a step takes
// several seconds (the dealer's play, a turn's reminders): however busy the table, every second
// it counts is a second of the bank's clock. When it is false
// there, the handler given to OnNodeLost runs (the program ends at once in it); without one,
// the step goes on and the loop ends after the pass.
class MainLoop final : public table::Pacer {
 public:
  MainLoop(table::TableState& table, LoopSteps& steps, platform::Clock& clock,
           platform::Keyboard& keyboard, platform::Waiter& waiter,
           std::function<bool()> stop_requested = nullptr);

  // last_second := 0, seconds_counter := 0, no game in progress, no key; then passes until one
  // ends the loop. Returns the number of passes run.
  int64_t Run();
  // One pass (steps 1 to 10); true when the loop ends after it.
  bool RunPass();

  // Stores the clock's seconds field in last_second, returns at its next change (sleeping, not
  // spinning), stores the new field in last_second and counts one second.
  void WaitNextSecond() override;

  // Gives the processor up until something can need the loop: one wait that blocks until the
  // next event (or the waiter's bound).
  void ReleaseTimeSlice();

  // What runs when WaitNextSecond finds the node lost (see above).
  void OnNodeLost(std::function<void()> handler) { on_node_lost_ = std::move(handler); }

  uint16_t last_second() const { return last_second_; }
  // Whether the loop ended because the node was no longer the dealer's.
  bool node_lost() const { return node_lost_; }

 private:
  table::TableState& table_;
  LoopSteps& steps_;
  platform::Clock& clock_;
  platform::Keyboard& keyboard_;
  platform::Waiter& waiter_;
  std::function<bool()> stop_requested_;
  std::function<void()> on_node_lost_;
  uint16_t last_second_ = 0;
  bool flag_may_have_changed_ = true;  // since the last look at the change flag
  int last_key_ = -1;
  bool node_lost_ = false;
};

}  // namespace lifecycle
