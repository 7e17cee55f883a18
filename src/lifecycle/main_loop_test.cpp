#include "lifecycle/main_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_files.h"
#include "support/platform_fakes.h"
#include "support/test_game.h"
#include "table/account_book.h"

namespace lifecycle {
namespace {

using std::chrono::milliseconds;

constexpr int64_t kNoon = 12 * 3600 * 1000;  // 12:00:00.000

// Steps that record when they ran; each can be given the effect the real one has on the table.
class RecordingSteps final : public LoopSteps {
 public:
  struct Call {
    std::string step;
    int64_t clock_ms;
    uint16_t counter;
    bool game_in_progress;
    int waits;  // waits before the call: steps 1 to 6 of pass k see k - 1, step 8 sees k
  };

  RecordingSteps(table::TableState& table, platform::FakeClock& clock,
                 const platform::FakeWaiter* waiter = nullptr)
      : table_(table), clock_(clock), waiter_(waiter) {}

  void StartGame() override { Record("StartGame", on_start_game); }
  void TurnReminder() override { Record("TurnReminder", on_turn_reminder); }
  void TurnTimedOut() override { Record("TurnTimedOut", on_turn_timed_out); }
  bool ChangeFlagSet(bool flag_may_have_changed) override {
    counters_at_flag_test.push_back(table_.seconds_counter);
    flag_may_have_changed_at_test.push_back(flag_may_have_changed);
    return change_flag && change_flag();
  }
  void ReadPendingMessages() override { Record("ReadPendingMessages", on_read_messages); }
  void DealerPlays() override { Record("DealerPlays", on_dealer_plays); }
  bool NodeStillHeld() override {
    counters_at_lock_check.push_back(table_.seconds_counter);
    return !node_still_held || node_still_held();
  }

  std::vector<Call> CallsOf(const std::string& step) const {
    std::vector<Call> found;
    for (const Call& call : calls)
      if (call.step == step) found.push_back(call);
    return found;
  }
  std::vector<uint16_t> CountersOf(const std::string& step) const {
    std::vector<uint16_t> counters;
    for (const Call& call : CallsOf(step)) counters.push_back(call.counter);
    return counters;
  }

  std::function<void()> on_start_game, on_turn_reminder, on_turn_timed_out, on_read_messages,
      on_dealer_plays;
  std::function<bool()> change_flag, node_still_held;
  std::vector<uint16_t> counters_at_lock_check;
  std::vector<Call> calls;
  std::vector<uint16_t> counters_at_flag_test;      // one per pass
  std::vector<bool> flag_may_have_changed_at_test;  // one per pass

 private:
  void Record(const char* step, const std::function<void()>& effect) {
    calls.push_back({step, clock_.now_ms(), table_.seconds_counter, table_.game_in_progress,
                     waiter_ != nullptr ? waiter_->waits : 0});
    if (effect) effect();
  }
  table::TableState& table_;
  platform::FakeClock& clock_;
  const platform::FakeWaiter* waiter_;
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest()
      : waiter_([this] { OnWait(); }),
        steps_(table_, clock_, &waiter_),
        loop_(table_, steps_, clock_, keyboard_, waiter_, [this] { return stop_; }) {
    // As the table's StartGame does when nobody plays: nothing dealt, the pause starts again.
    steps_.on_start_game = [this] { table_.seconds_counter = 0; };
  }

  // Each pass's wait moves the clock on by `pass_time`; after `passes` passes ESC is pressed.
  int64_t Run(int passes, milliseconds pass_time = milliseconds(1000)) {
    pass_time_ = pass_time;
    esc_after_ = passes;
    return loop_.Run();
  }

  void OnWait() {
    clock_.Advance(pass_time_);
    if (waiter_.waits == esc_after_) keyboard_.Press(platform::kEscapeKey);
  }

  // A game as the table deals it: the first player's turn, the counter from 0.
  void DealToAPlayer() {
    steps_.on_start_game = [this] {
      table_.game_in_progress = true;
      table_.current_turn = 3;
      table_.seconds_counter = 0;
    };
  }

  // The timed steps as the table's do them for its only player: each ends with the wait for the
  // next second; the time-out leaves the turn to the dealer, who ends the game.
  void TimedStepsOfOnePlayer() {
    steps_.on_turn_reminder = [this] { loop_.WaitNextSecond(); };
    steps_.on_turn_timed_out = [this] {
      loop_.WaitNextSecond();
      table_.current_turn = -1;
      table_.seconds_counter = 0;
    };
    steps_.on_dealer_plays = [this] {
      table_.game_in_progress = false;
      table_.seconds_counter = 0;
    };
  }

  table::TableState table_;
  platform::FakeClock clock_{kNoon + 5000};  // seconds field 5
  platform::FakeKeyboard keyboard_;
  platform::FakeWaiter waiter_;
  RecordingSteps steps_;
  bool stop_ = false;
  MainLoop loop_;
  milliseconds pass_time_{1000};
  int esc_after_ = 0;
};

TEST_F(MainLoopTest, FirstDealWhenTheCounterBecomesTwentyThenEveryTwentySeconds) {
  // Whatever the table held before, the loop starts from no game and a counter of 0.
  table_.seconds_counter = 500;
  table_.game_in_progress = true;
  // Four passes a second: the deal follows the seconds, not the passes.
  const int64_t passes = Run(4 * 65, milliseconds(250));
  EXPECT_EQ(passes, 4 * 65);
  EXPECT_EQ(waiter_.waits, passes) << "one wait per pass";

  std::vector<int64_t> deal_times;
  for (const auto& call : steps_.CallsOf("StartGame")) {
    EXPECT_EQ(call.counter, 20);
    deal_times.push_back(call.clock_ms);
  }
  // The first reading (second 5) counts as second 1, so second 20 is counted at 12:00:24.
  EXPECT_EQ(deal_times, (std::vector<int64_t>{kNoon + 24000, kNoon + 44000, kNoon + 64000}));
  EXPECT_TRUE(steps_.CallsOf("TurnReminder").empty());
}

TEST_F(MainLoopTest, TheFirstReadingCountsUnlessItsSecondsFieldIsZero) {
  struct Case {
    int64_t start_ms;
    int64_t first_deal_ms;
  };
  const Case cases[] = {
      {kNoon + 5000, kNoon + 24000},  // 5 differs from last_second 0: counted at once
      {kNoon + 59900, kNoon + 78000},
      {kNoon, kNoon + 20000},          // 0 equals last_second 0: not counted
      {kNoon + 60500, kNoon + 80000},  // a later minute's 0 likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_ms - kNoon);
    platform::FakeClock clock(c.start_ms);
    platform::FakeKeyboard keyboard;
    table::TableState table;
    RecordingSteps steps(table, clock);
    int64_t first_deal = -1;
    steps.on_start_game = [&] {
      first_deal = clock.now_ms();
      keyboard.Press(platform::kEscapeKey);
    };
    platform::FakeWaiter waiter([&] { clock.Advance(milliseconds(100)); });
    MainLoop loop(table, steps, clock, keyboard, waiter);
    loop.Run();
    EXPECT_EQ(first_deal - first_deal % 1000, c.first_deal_ms);
  }
}

TEST_F(MainLoopTest, APassThatTakesSeveralSecondsCountsOne) {
  steps_.change_flag = [this] { return waiter_.waits == 2; };  // in the third pass
  steps_.on_read_messages = [this] { clock_.Advance(milliseconds(5000)); };
  Run(6);
  EXPECT_EQ(steps_.counters_at_flag_test, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(clock_.now_ms(), kNoon + 5000 + 6 * 1000 + 5000);
}

TEST_F(MainLoopTest, AfterAQuietWaitOfAWaiterThatReportsEveryChangeTheFlagIsNotLookedAt) {
  using platform::WakeReason;
  struct Case {
    bool reports_every_change;
    std::vector<WakeReason> wakes;       // of the first three waits
    std::vector<bool> may_have_changed;  // at the four passes' flag tests
  };
  const Case cases[] = {
      {true,
       {WakeReason::kSecond, WakeReason::kChangeIndex, WakeReason::kBound},
       {true, false, true, false}},
      {true,
       {WakeReason::kKey, WakeReason::kSignal, WakeReason::kSecond},
       {true, true, true, false}},
      {false,
       {WakeReason::kSecond, WakeReason::kBound, WakeReason::kSecond},
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reports_every_change);
    platform::FakeClock clock(kNoon);
    platform::FakeKeyboard keyboard;
    table::TableState table;
    RecordingSteps steps(table, clock);
    platform::FakeWaiter waiter;
    waiter.reports_every_change = c.reports_every_change;
    waiter.reasons = c.wakes;
    MainLoop loop(table, steps, clock, keyboard, waiter);
    for (int pass = 0; pass < 4; ++pass) loop.RunPass();
    EXPECT_EQ(steps.flag_may_have_changed_at_test, c.may_have_changed);
  }
}

TEST_F(MainLoopTest, RemindersAtSixtyAndNinetyAndTheTimeOutAtOneHundredTwentyFive) {
  DealToAPlayer();
  TimedStepsOfOnePlayer();
  // Ten passes a second, so that each of the counter values lasts for several passes.
  Run(10 * 200, milliseconds(100));

  EXPECT_EQ(steps_.CountersOf("TurnReminder"), (std::vector<uint16_t>{60, 90}));
  EXPECT_EQ(steps_.CountersOf("TurnTimedOut"), (std::vector<uint16_t>{125}));
  for (const char* step : {"TurnReminder", "TurnTimedOut"})
    for (const auto& call : steps_.CallsOf(step)) EXPECT_TRUE(call.game_in_progress) << step;
  // The dealer plays in the pass of the time-out (step 8, after that pass's wait).
  ASSERT_EQ(steps_.CallsOf("DealerPlays").size(), 1u);
  EXPECT_EQ(steps_.CallsOf("DealerPlays")[0].waits, steps_.CallsOf("TurnTimedOut")[0].waits + 1);
  // Back to idle: the next deal comes 20 counted seconds later.
  const auto deals = steps_.CallsOf("StartGame");
  ASSERT_EQ(deals.size(), 2u);
  EXPECT_EQ(deals[1].clock_ms / 1000 - steps_.CallsOf("DealerPlays")[0].clock_ms / 1000, 20);
}

// The same course with the table's own numbers: a pause of 2 s, reminders at 2 and 3 s, the
// time-out at 4 s.
TEST_F(MainLoopTest, ThePauseAndTheTurnClockAreTheTablesSettings) {
  table_.settings.new_game_delay = 1;
  table_.settings.first_reminder = 2;
  table_.settings.second_reminder = 3;
  table_.settings.turn_time_limit = 4;
  // One player, in the first game only: later deals find nobody.
  steps_.on_start_game = [this] {
    table_.game_in_progress = steps_.CallsOf("StartGame").size() == 1;
    table_.current_turn = 3;
    table_.seconds_counter = 0;
  };
  TimedStepsOfOnePlayer();
  Run(10 * 9, milliseconds(100));

  EXPECT_EQ(steps_.CountersOf("TurnReminder"), (std::vector<uint16_t>{2, 3}));
  EXPECT_EQ(steps_.CountersOf("TurnTimedOut"), (std::vector<uint16_t>{4}));
  const auto deals = steps_.CallsOf("StartGame");
  ASSERT_GE(deals.size(), 2u);
  for (const auto& deal : deals) EXPECT_EQ(deal.counter, 2);
  EXPECT_EQ(deals[1].clock_ms / 1000 - steps_.CallsOf("DealerPlays")[0].clock_ms / 1000, 2);
}

TEST_F(MainLoopTest, WaitNextSecondSleepsToTheNextSecondAndKeepsLastSecondInStep) {
  clock_.Advance(milliseconds(300));  // 12:00:05.300
  table_.seconds_counter = 7;
  // The fake clock moves only when slept on: a wait that spun would never return.
  loop_.WaitNextSecond();
  EXPECT_EQ(table_.seconds_counter, 8);
  EXPECT_EQ(loop_.last_second(), 6);
  EXPECT_EQ(clock_.sleeps, 1);
  EXPECT_GE(clock_.now_ms(), kNoon + 6000);
  EXPECT_LT(clock_.now_ms(), kNoon + 6050) << "slept to the boundary, not beyond";

  // The loop does not count the second that the wait has counted already ...
  loop_.RunPass();  // its wait moves the clock on to second 7
  EXPECT_EQ(table_.seconds_counter, 8);
  // ... but counts the next one.
  loop_.RunPass();
  EXPECT_EQ(table_.seconds_counter, 9);
}

TEST_F(MainLoopTest, EscOrAStopEndsTheLoopAtTheEndOfThePass) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "stop signal" : "ESC");
    table::TableState table;
    platform::FakeClock clock(kNoon + 5000);
    platform::FakeKeyboard keyboard;
    RecordingSteps steps(table, clock);
    bool stop = false;
    platform::FakeWaiter waiter([&] { clock.Advance(milliseconds(1000)); });
    MainLoop loop(table, steps, clock, keyboard, waiter, [&] { return stop; });
    steps.on_start_game = [&] {
      table.game_in_progress = true;
      table.current_turn = 2;
      table.seconds_counter = 0;
    };
    keyboard.Press('a');
    keyboard.Press(platform::kExtendedKey);  // an arrow key: not ESC
    // Five passes into the game the last player stays and the operator ends the module.
    steps.change_flag = [&] { return table.game_in_progress && table.seconds_counter == 5; };
    steps.on_read_messages = [&] {
      table.current_turn = -1;
      if (by_signal) {
        stop = true;
      } else {
        keyboard.Press(platform::kEscapeKey);
      }
    };
    steps.on_dealer_plays = [&] { table.game_in_progress = false; };

    const int64_t passes = loop.Run();
    EXPECT_EQ(passes, 20 + 5);
    // The step that had started still finished in the same pass, and nothing came after it.
    ASSERT_FALSE(steps.calls.empty());
    EXPECT_EQ(steps.calls.back().step, "DealerPlays");
    EXPECT_EQ(steps.CallsOf("StartGame").size(), 1u);
    EXPECT_EQ(waiter.waits, passes);
  }
}

TEST_F(MainLoopTest, TheNodeLockIsCheckedOnceASecondAndItsLossEndsTheLoopAtOnce) {
  int checks = 0;
  steps_.node_still_held = [&] { return ++checks < 7; };
  const int64_t passes = Run(1000, milliseconds(250));  // four passes a second
  EXPECT_EQ(steps_.counters_at_lock_check, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(loop_.node_lost());
  EXPECT_EQ(passes, 1 + 6 * 4) << "ended in the pass that counted the seventh second";
  EXPECT_EQ(steps_.counters_at_flag_test.size(), static_cast<size_t>(passes - 1))
      << "nothing more of that pass ran";
}

// The dealer's play waits second by second inside one pass: the node lock is looked after in
// each of those seconds too, a loss there runs the handler at once (the program ends in it),
// and without one the loop ends after that pass.
TEST_F(MainLoopTest, TheNodeLockIsAlsoCheckedInTheSecondsThatAStepWaits) {
  DealToAPlayer();
  steps_.change_flag = [this] { return table_.game_in_progress && table_.current_turn == 3; };
  steps_.on_read_messages = [this] { table_.current_turn = -1; };
  bool in_play = false;
  int play_waits = 0;
  steps_.on_dealer_plays = [&] {
    in_play = true;
    for (; play_waits < 4; ++play_waits) loop_.WaitNextSecond();
    in_play = false;
    table_.game_in_progress = false;
  };
  int checks_in_play = 0;
  steps_.node_still_held = [&] { return !in_play || ++checks_in_play < 2; };
  int handled = 0;
  int handled_at_wait = -1;
  loop_.OnNodeLost([&] {
    ++handled;
    handled_at_wait = play_waits;
  });
  const int64_t passes = Run(1000);
  EXPECT_EQ(checks_in_play, 2) << "checked once a second until the loss, not again";
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(handled_at_wait, 1) << "in the second wait of the play";
  EXPECT_TRUE(loop_.node_lost());
  ASSERT_FALSE(steps_.calls.empty());
  EXPECT_EQ(steps_.calls.back().step, "DealerPlays") << "the loop ended after that pass";
  EXPECT_EQ(passes, static_cast<int64_t>(steps_.counters_at_flag_test.size()));
}

// The real steps on a host's work directory: a waiting message is read and handled in the pass,
// and the change flag is cleared.
class MainLoopOnHostTest : public table::testing::GameTest {};

TEST_F(MainLoopOnHostTest, WaitingMessagesAreHandledAndTheChangeFlagCleared) {
  User(3, "Alice");
  host_.Deliver(kDealerNode, kav::Message{kav::kPrivate, 3, -1, "Alice", "HELP", {}});
  ASSERT_EQ(host_.ChangeFlag(kDealerNode), 1);

  platform::FakeClock clock(kNoon);
  platform::FakeKeyboard keyboard;
  platform::FakeWaiter waiter([&] { keyboard.Press(platform::kEscapeKey); });
  GameSteps steps(game(), nullptr);
  MainLoop loop(state(), steps, clock, keyboard, waiter);
  game().pacer = &loop;
  EXPECT_EQ(loop.Run(), 1);

  EXPECT_EQ(host_.ChangeFlag(kDealerNode), 0);
  EXPECT_TRUE(host_.Pending(kDealerNode).empty());
  EXPECT_FALSE(Texts(3).empty()) << "the help reached the user";
  EXPECT_FALSE(loop.node_lost());
}

// One bank in memory shared by several dealers, whose seats last `kLease` of the fake clock
// since they were taken or last renewed; each dealer sees it through a book of its own.
class LeasedBank {
 public:
  static constexpr int64_t kLeaseMs = 120'000;
  explicit LeasedBank(const platform::FakeClock& clock) : clock_(clock) {}
  bool down = false;  // every call of every dealer fails

  class Book final : public table::AccountBook {
   public:
    Book(LeasedBank& bank, std::string owner) : bank_(bank), owner_(std::move(owner)) {}
    Answer Take(const table::Text& handle, int32_t starting, int32_t* balance) override {
      if (bank_.down) return Answer::kDown;
      const std::string key = handle.str();
      auto seat = bank_.seats_.find(key);
      if (seat != bank_.seats_.end() && seat->second.owner != owner_ &&
          bank_.clock_.now_ms() - seat->second.renewed_ms < kLeaseMs)
        return Answer::kHeld;
      bank_.seats_[key] = {owner_, bank_.clock_.now_ms()};
      *balance = bank_.accounts_.try_emplace(key, starting).first->second;
      return Answer::kDone;
    }
    Answer Write(std::span<const Entry> entries, std::vector<table::Text>* lost) override {
      if (bank_.down) return Answer::kDown;
      for (const Entry& entry : entries) {
        auto seat = bank_.seats_.find(entry.handle.str());
        if (seat == bank_.seats_.end() || seat->second.owner != owner_) {
          lost->push_back(entry.handle);
        } else {
          bank_.accounts_[entry.handle.str()] = entry.balance;
        }
      }
      return Answer::kDone;
    }
    Answer Free(const table::Text& handle) override {
      auto seat = bank_.seats_.find(handle.str());
      if (seat != bank_.seats_.end() && seat->second.owner == owner_) bank_.seats_.erase(seat);
      return Answer::kDone;
    }
    Answer FreeAll() override {
      std::erase_if(bank_.seats_, [&](const auto& seat) { return seat.second.owner == owner_; });
      return Answer::kDone;
    }
    Answer Renew() override {
      if (bank_.down) return Answer::kDown;
      for (auto& [key, seat] : bank_.seats_) {
        if (seat.owner == owner_) seat.renewed_ms = bank_.clock_.now_ms();
      }
      return Answer::kDone;
    }
    Answer Richest(size_t, std::vector<Entry>*) override { return Answer::kDone; }
    std::string Fault() const override { return "the test's bank is down"; }

   private:
    LeasedBank& bank_;
    std::string owner_;
  };

 private:
  struct Seat {
    std::string owner;
    int64_t renewed_ms = 0;
  };
  const platform::FakeClock& clock_;
  std::map<std::string, Seat> seats_;
  std::map<std::string, int32_t> accounts_;
};

// A table that never rests: a game starts as soon as one may (no pause between games), and the
// dealer's play takes ten seconds counted by the loop's WaitNextSecond.
class BusyTableSteps final : public LoopSteps {
 public:
  BusyTableSteps(table::Game& game, MainLoop*& loop, std::function<void()> each_second)
      : game_(game), loop_(loop), each_second_(std::move(each_second)) {}
  void StartGame() override {
    game_.table.game_in_progress = true;
    game_.table.current_turn = -1;
  }
  void TurnReminder() override {}
  void TurnTimedOut() override {}
  bool ChangeFlagSet(bool) override { return false; }
  void ReadPendingMessages() override {}
  void DealerPlays() override {
    for (int second = 0; second < 10; ++second) {
      loop_->WaitNextSecond();
      each_second_();
    }
    game_.table.game_in_progress = false;
    game_.table.seconds_counter = 0;
    ++games;
  }
  void EverySecond() override { game_.keeper->Tick(game_); }
  int games = 0;

 private:
  table::Game& game_;
  MainLoop*& loop_;
  std::function<void()> each_second_;
};

class BusyTableTest : public table::testing::GameTest {};

TEST_F(BusyTableTest, SeatsAreRenewedAndABankThatWasDownRetriedHoweverBusyTheTable) {
  platform::FakeClock clock(kNoon);
  LeasedBank bank(clock);
  LeasedBank::Book ours(bank, "dealer-a");
  LeasedBank::Book theirs(bank, "dealer-b");
  table::BookKeeper keeper(ours);
  game().keeper = &keeper;
  state().settings.new_game_delay = 0;
  Seat(3, "Ann");
  keeper.See(game(), 3);

  // The other dealer tries Ann's seat at every second the table counts, for far longer than a
  // seat's lease. The bank is unavailable for 30 s on the way (the half-minute's renewal finds
  // it so), and the minute's retry must find it back however busy the table.
  int tries = 0;
  int taken = 0;
  int64_t down_at = 0;
  int64_t back_at = 0;
  auto other_dealer_tries = [&] {
    const int64_t now = clock.now_ms() - kNoon;
    bank.down = now >= 100'000 && now < 130'000;
    if (keeper.down() && down_at == 0) down_at = now;
    if (!keeper.down() && down_at != 0 && back_at == 0) back_at = now;
    int32_t balance = 0;
    ++tries;
    if (theirs.Take(table::Text("Ann"), 1000, &balance) == table::AccountBook::Answer::kDone)
      ++taken;
  };
  MainLoop* loop_pointer = nullptr;
  BusyTableSteps steps(game(), loop_pointer, other_dealer_tries);
  platform::FakeKeyboard keyboard;
  const int64_t end_ms = kNoon + 5 * LeasedBank::kLeaseMs;
  platform::FakeWaiter waiter([&] {
    clock.Advance(milliseconds(250));
    other_dealer_tries();
    if (clock.now_ms() >= end_ms) keyboard.Press(platform::kEscapeKey);
  });
  MainLoop loop(state(), steps, clock, keyboard, waiter);
  loop_pointer = &loop;
  game().pacer = &loop;
  loop.Run();

  EXPECT_GT(steps.games, 50) << "the table was busy";
  EXPECT_GT(tries, 600);
  EXPECT_EQ(taken, 0) << "the other dealer took the seat of a player who never left";
  EXPECT_GE(down_at, 100'000);
  EXPECT_LT(down_at, 131'000) << "the renewal found the bank unavailable";
  EXPECT_GT(back_at, 130'000);
  EXPECT_LE(back_at, down_at + 61'000) << "tried again a minute after it went down";
}

}  // namespace
}  // namespace lifecycle
