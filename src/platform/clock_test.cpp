#include "platform/clock.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/platform_fakes.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

TEST(ClockTest, RealClockGivesTheSecondsFieldAndTheTimeToItsChange) {
  Clock& clock = RealClock();
  int second = clock.Seconds();
  EXPECT_GE(second, 0);
  EXPECT_LE(second, 59);
  auto left = clock.UntilNextSecond();
  EXPECT_GT(left.count(), 0);
  EXPECT_LE(left, std::chrono::seconds(1));
}

TEST(ClockTest, WaitingOnTheFakeClockSleepsOnceToTheBoundary) {
  FakeClock clock(7 * 1000 + 250);  // second 7, a quarter in
  EXPECT_EQ(WaitForSecondsChange(clock, 7), 8);
  EXPECT_EQ(clock.sleeps, 1);
  EXPECT_GE(clock.now_ms(), 8000);
  EXPECT_LT(clock.now_ms(), 8010);
  // Already changed: no sleep at all.
  EXPECT_EQ(WaitForSecondsChange(clock, 7), 8);
  EXPECT_EQ(clock.sleeps, 1);
  // The field wraps from 59 to 0.
  clock.AdvanceToSecond(59);
  EXPECT_EQ(WaitForSecondsChange(clock, 59), 0);
}

// A clock whose readings are scripted: one reading per Seconds call.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::deque<int> readings) : readings_(std::move(readings)) {}
  int Seconds() override {
    int second = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return second;
  }
  std::chrono::nanoseconds UntilNextSecond() override { return milliseconds(10); }
  void Sleep(std::chrono::nanoseconds) override { ++sleeps; }
  std::chrono::nanoseconds Steady() override { return milliseconds(10) * sleeps; }
  int sleeps = 0;

 private:
  std::deque<int> readings_;
};

TEST(ClockTest, AClockSetBackWhileWaitingOnlyMakesTheWaitLonger) {
  // Second 10 when the wait begins; after the first sleep the clock was set back into second 10
  // again; after the second it has moved on.
  ScriptedClock clock({10, 10, 11});
  EXPECT_EQ(WaitForSecondsChange(clock, 10), 11);
  EXPECT_EQ(clock.sleeps, 2);
}

}  // namespace
}  // namespace platform
