// Test support: the fakes of the platform's services (clock, keyboard, waiter, console) and the
// fatal-error handler of tests. Each fake records what was asked of it, so a test reads what the
// code under test did. Benchmarks and the fuzzer use them too.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace platform {

// A clock for tests: time stands still until the test (or a Sleep) moves it on. It starts at
// the given time of day, counted in milliseconds since midnight.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start_ms = 0) : now_ms_(start_ms) {}

  int Seconds() override { return static_cast<int>((now_ms_ / 1000) % 60); }
  std::chrono::nanoseconds UntilNextSecond() override {
    return std::chrono::milliseconds(1000 - now_ms_ % 1000);
  }
  void Sleep(std::chrono::nanoseconds duration) override {
    ++sleeps;
    if (duration > std::chrono::nanoseconds::zero())
      Advance(std::chrono::ceil<std::chrono::milliseconds>(duration));
  }

  std::chrono::nanoseconds Steady() override { return std::chrono::milliseconds(now_ms_); }

  void Advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }
  // Moves to the start of the given seconds field (0 to 59), at or after the current time.
  void AdvanceToSecond(int second) {
    do {
      now_ms_ += 1000 - now_ms_ % 1000;
    } while (Seconds() != second);
  }
  int64_t now_ms() const { return now_ms_; }

  int sleeps = 0;  // how often Sleep was called

 private:
  int64_t now_ms_;
};

// A keyboard for tests: keys that the test queues.
class FakeKeyboard final : public Keyboard {
 public:
  void Press(int key) { keys_.push_back(key); }
  bool KeyWaiting() override { return !keys_.empty(); }
  int ReadKey() override {
    if (keys_.empty()) return -1;
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  int WakeHandle() const override { return -1; }

 private:
  std::deque<int> keys_;
};

// A waiter for tests: each Wait calls `on_wait` (to move a fake clock on, press a key ...) and
// reports the next of `reasons`, then `reason`.
class FakeWaiter final : public Waiter {
 public:
  explicit FakeWaiter(std::function<void()> on_wait = nullptr) : on_wait_(std::move(on_wait)) {}
  WakeReason Wait() override {
    ++waits;
    if (on_wait_) on_wait_();
    if (static_cast<size_t>(waits) <= reasons.size())
      return reasons[static_cast<size_t>(waits - 1)];
    return reason;
  }
  bool ReportsEveryChange() const override { return reports_every_change; }
  int waits = 0;
  std::vector<WakeReason> reasons;
  WakeReason reason = WakeReason::kBound;
  bool reports_every_change = false;

 private:
  std::function<void()> on_wait_;
};

// A console that keeps every line, in order.
class RecordingConsole final : public Console {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// A console that forgets every line (benchmarks, fuzzing).
class QuietConsole final : public Console {
 public:
  void WriteLine(std::string_view) override {}
};

// The fatal-error handler of tests: throws the error, so that a test catches it where the
// program would have ended.
[[noreturn]] inline void ThrowFatal(const FatalError& error) {
  throw error;
}

}  // namespace platform
