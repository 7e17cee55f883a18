// The wait that every system's waiter makes, over a scripted system wait and a fake clock.
#include "platform/waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/platform_fakes.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Kind = SystemWake::Kind;

// What the system wait does when asked: how long it blocks on the clock, and what it found.
struct Answer {
  // The fake clock is moved on by this much before the answer is returned, so no real time passes.
  milliseconds blocks;
  // The table gives a reason only with kEvent; for the other kinds the wait itself has to settle
  // the result.
  SystemWake wake;
};

TEST(WaitForEventOrSecondTest, WaitsForTheNextSecondOrTheBoundUnlessAnEventComesFirst) {
  constexpr nanoseconds kToSecond = milliseconds(700) + kPastTheSecond;  // from 300 ms on
  struct Case {
    const char* what;
    milliseconds bound;
    std::vector<Answer> answers;
    WakeReason expected;
    // Each entry is measured afresh from the clock: with a bound of 50 ms and a first wake after
    // 20 ms that ends nothing, the second wait is asked for 30 ms, not 50 again.
    std::vector<nanoseconds> asked;  // the time left at each system wait
    // The start at 300 ms plus all that was blocked, as in 300 + 100 + 5 = 405. In the kFailed
    // case the answer blocks for 0 ms, so reaching 1001 shows that the time left was slept on the
    // clock.
    int64_t ends_at_ms;
  };
  const std::vector<Case> cases = {
      {"nothing comes: the next second, sooner than the bound",
       milliseconds(1000),
       {{milliseconds(701), {Kind::kTimedOut}}},
       WakeReason::kSecond,
       {kToSecond},
       1001},
      {"nothing comes: the bound, sooner than the next second",
       milliseconds(50),
       {{milliseconds(50), {Kind::kTimedOut}}},
       WakeReason::kBound,
       {milliseconds(50)},
       350},
      {"a delivery",
       milliseconds(1000),
       {{milliseconds(10), {Kind::kEvent, WakeReason::kChangeIndex}}},
       WakeReason::kChangeIndex,
       {kToSecond},
       310},
      {"a wake that ends nothing: the wait goes on for what is left",
       milliseconds(50),
       {{milliseconds(20), {Kind::kNothing}}, {milliseconds(30), {Kind::kTimedOut}}},
       WakeReason::kBound,
       {milliseconds(50), milliseconds(30)},
       350},
      {"a wake that ends nothing, then a stop",
       milliseconds(1000),
       {{milliseconds(100), {Kind::kNothing}},
        {milliseconds(5), {Kind::kEvent, WakeReason::kSignal}}},
       WakeReason::kSignal,
       {kToSecond, kToSecond - milliseconds(100)},
       405},
      {"handles that cannot be waited on are slept out",
       milliseconds(1000),
       {{milliseconds(0), {Kind::kFailed}}},
       WakeReason::kSecond,
       {kToSecond},
       1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(300);
    std::vector<nanoseconds> asked;
    size_t next = 0;
    const WakeReason reason = WaitForEventOrSecond(clock, c.bound, [&](nanoseconds left) {
      asked.push_back(left);
      // ASSERT_LT cannot be used here, since it returns no value from a lambda that must give a
      // SystemWake; the next line therefore keeps the index in range itself.
      EXPECT_LT(next, c.answers.size()) << "asked once more than the script says";
      const Answer answer = next < c.answers.size() ? c.answers[next++] : Answer{{}, {}};
      clock.Advance(answer.blocks);
      return answer.wake;
    });
    EXPECT_EQ(reason, c.expected);
    // Comparing the whole list also catches a wait that asked the system fewer times than
    // scripted.
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(clock.now_ms(), c.ends_at_ms);
  }
}

}  // namespace
}  // namespace platform
