#include "user_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kav {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Elapsed(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since);
}

// The stop flag is the process's and stays up, so the whole story is one test: a sleep without a
// stop lasts its time, a stop from another thread ends a long sleep at once, and the sleeps after
// it last their time again (a bot goes on after a stop to log off in order).
TEST(KavsimStop, ARequestEndsTheSleepItComesInAndNoLaterOne) {
  // Windows may end a timed wait up to a tick (about 16 ms) early, hence the 20 ms of slack.
  auto start = Clock::now();
  SleepUnlessStopped(100);
  EXPECT_GE(Elapsed(start).count(), 80);
  EXPECT_FALSE(StopRequested());

  std::thread requester([] {
    std::this_thread::sleep_for(milliseconds(100));
    RequestStop();
  });
  start = Clock::now();
  SleepUnlessStopped(600'000);
  const milliseconds slept = Elapsed(start);
  requester.join();
  EXPECT_TRUE(StopRequested());
  // Ten minutes without the stop; the margin leaves room for a very slow machine.
  EXPECT_LT(slept.count(), 60'000);

  start = Clock::now();
  SleepUnlessStopped(100);
  EXPECT_GE(Elapsed(start).count(), 80);
  EXPECT_TRUE(StopRequested());
}

}  // namespace
}  // namespace kav
