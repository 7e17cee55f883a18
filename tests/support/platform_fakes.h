// Test support: fakes of the platform's clock, keyboard and waiter. Each one records what was
// asked of it, so a test reads what the code under test did.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "platform/clock.h"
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
// reports `reason`.
class FakeWaiter final : public Waiter {
 public:
  explicit FakeWaiter(std::function<void()> on_wait = nullptr) : on_wait_(std::move(on_wait)) {}
  WakeReason Wait() override {
    ++waits;
    if (on_wait_) on_wait_();
    return reason;
  }
  int waits = 0;
  WakeReason reason = WakeReason::kBound;

 private:
  std::function<void()> on_wait_;
};

}  // namespace platform
