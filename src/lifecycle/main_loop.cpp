/*
 * Runs the table's event loop: each pass counts at most one clock second, fires what is due,
 * handles messages, then blocks in one wait. The loop object decides when a step is due; the steps
 * object carries it out on the game, the host link and the console. Both sides share the game's
 * state, so a message handled early in a pass can bring on the dealer's play later in it. Steps
 * that wait for seconds re-enter the loop object through WaitNextSecond, which can mark the node
 * lost in mid-pass.
 */
#include "lifecycle/main_loop.h"

#include "commands/dispatch.h"
#include "hostlink/receivers.h"
#include "lifecycle/console_screen.h"
#include "lifecycle/node_lock.h"
#include "platform/dos_error.h"
#include "table/play.h"

namespace lifecycle {

void GameSteps::StartGame() {
  table::StartGame(game_);
}
void GameSteps::TurnReminder() {
  table::TurnReminder(game_);
}
void GameSteps::TurnTimedOut() {
  table::TurnTimedOut(game_);
}
// The flag is taken (read and, when set, cleared in one open) and the pass reads at once; while
// marked slots wait for their records, the pass reads again without a new flag.
bool GameSteps::ChangeFlagSet(bool flag_may_have_changed) {
  // The flag is not opened at all when the wait saw no change; slots still waiting bring on a read
  // regardless.
  const bool taken = flag_may_have_changed && hostlink::TakeChangeFlag(game_.link);
  return taken || waiting_.count > 0;
}
void GameSteps::ReadPendingMessages() {
  hostlink::ReadPendingMessages(
      game_.link, waiting_,
      [this](const hostlink::MessageRecord& message) { commands::HandleMessage(game_, message); });
}
void GameSteps::DealerPlays() {
  table::DealerPlays(game_);
}
void GameSteps::RefreshConsole() {
  if (console_ != nullptr) console_->Refresh();
}

bool GameSteps::NodeStillHeld() {
  if (locks_ == nullptr) return true;
  const std::string node = std::to_string(game_.link.own_node);
  // Copied first, because KeepNodeLock gets the owning pointer itself and can replace the lock
  // object.
  const std::string path = (*locks_)->path();
  int open_error = 0;
  switch (KeepNodeLock(locks_, game_.link.own_node, &open_error)) {
    case NodeLockState::kKept:
      return true;
    case NodeLockState::kTakenAgain:
      game_.link.console->WriteLine(path + " was removed or replaced; node " + node +
                                    "'s lock is held in it again.");
      return true;
    case NodeLockState::kLost:
      lost_reason_ =
          "Another VELDRA took node " + node + " while its lock file " + path + " was gone";
      break;
    case NodeLockState::kUnopenable:
      lost_reason_ = path + " was replaced by a file that this VELDRA cannot open (" +
                     platform::DosErrorName(open_error) + "), so node " + node +
                     "'s lock is no longer seen";
      break;
  }
  game_.link.console->WriteLine(lost_reason_ + "; this one ends.");
  return false;
}

void GameSteps::EverySecond() {
  if (game_.keeper != nullptr) game_.keeper->Tick(game_);
}

MainLoop::MainLoop(table::TableState& table, LoopSteps& steps, platform::Clock& clock,
                   platform::Keyboard& keyboard, platform::Waiter& waiter,
                   std::function<bool()> stop_requested)
    : table_(table),
      steps_(steps),
      clock_(clock),
      keyboard_(keyboard),
      waiter_(waiter),
      stop_requested_(std::move(stop_requested)) {}

int64_t MainLoop::Run() {
  // A start at seconds field 37 counts a second in the first pass; a start at 0 does not.
  last_second_ = 0;
  table::RestartSecondsCount(table_);
  table_.game_in_progress = false;
  last_key_ = -1;
  flag_may_have_changed_ = true;
  int64_t passes = 1;
  while (!RunPass()) ++passes;
  return passes;
}

bool MainLoop::RunPass() {
  if (node_lost_) return true;
  const int second = clock_.Seconds();
  // Only a difference counts: a pass that began at 58 and is followed by one at 3 adds one second,
  // not five.
  if (second != last_second_) {
    last_second_ = static_cast<uint16_t>(second);
    table::CountSecond(table_);
    if (!steps_.NodeStillHeld()) {
      node_lost_ = true;
      return true;
    }
    steps_.EverySecond();
  }
  if (table::NewGameDue(table_)) steps_.StartGame();
  const table::TableSettings& settings = table_.settings;
  if (table::TurnHasLasted(table_, settings.first_reminder)) steps_.TurnReminder();
  if (table::TurnHasLasted(table_, settings.second_reminder)) steps_.TurnReminder();
  if (table::TurnHasLasted(table_, settings.turn_time_limit)) steps_.TurnTimedOut();
  if (steps_.ChangeFlagSet(flag_may_have_changed_)) steps_.ReadPendingMessages();
  ReleaseTimeSlice();
  steps_.RefreshConsole();
  if (table_.current_turn == -1 && table_.game_in_progress) steps_.DealerPlays();
  if (keyboard_.KeyWaiting()) last_key_ = keyboard_.ReadKey();
  return node_lost_ || last_key_ == platform::kEscapeKey || (stop_requested_ && stop_requested_());
}

void MainLoop::WaitNextSecond() {
  // Read afresh, so seconds already gone are skipped: with 10 stored and the clock at 12, the wait
  // ends at 13 and counts one. Storing 13 keeps the next pass from counting it again.
  last_second_ = static_cast<uint16_t>(clock_.Seconds());
  last_second_ = static_cast<uint16_t>(platform::WaitForSecondsChange(clock_, last_second_));
  table::CountSecond(table_);
  if (node_lost_) return;
  if (steps_.NodeStillHeld()) {
    steps_.EverySecond();
    return;
  }
  // Set before the handler runs, so the loop still ends if the handler returns; later waits return
  // early and do not call it again.
  node_lost_ = true;
  if (on_node_lost_) on_node_lost_();
}

void MainLoop::ReleaseTimeSlice() {
  const platform::WakeReason woken = waiter_.Wait();
  flag_may_have_changed_ =
      !waiter_.ReportsEveryChange() ||
      (woken != platform::WakeReason::kSecond && woken != platform::WakeReason::kBound);
}

}  // namespace lifecycle
