// The main loop's real wait on Windows, as MakeWaiter gives it: woken by a host's delivery and a
// stop request, and not by reads of the host's files.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host_files.h"
#include "platform/signals.h"
#include "platform/waiter.h"
#include "platform/windows_api.h"
#include "support/platform_fakes.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// A clock whose seconds field does not change for a long time, so that only the other events
// (or the bound, on the real steady time) end a wait.
class StillClock final : public Clock {
 public:
  int Seconds() override { return 30; }
  std::chrono::nanoseconds UntilNextSecond() override { return std::chrono::hours(1); }
  std::chrono::nanoseconds Steady() override { return RealClock().Steady(); }
  void Sleep(std::chrono::nanoseconds duration) override { RealClock().Sleep(duration); }
};

// Generous on purpose: a slow machine must not fail these.
constexpr auto kGenerous = std::chrono::seconds(10);

class WindowsWaiterTest : public ::testing::Test {
 protected:
  WindowsWaiterTest() : host_(dir_.path()) { host_.Init(3); }
  ~WindowsWaiterTest() override {
    if (helper_.joinable()) helper_.join();
  }

  // Runs `action` on another thread after a short pause, while the test waits.
  void Soon(std::function<void()> action) {
    helper_ = std::thread([action = std::move(action)] {
      std::this_thread::sleep_for(milliseconds(100));
      action();
    });
  }

  // Waits again after every bound that runs out, until something else ends a wait or `limit`
  // has passed; the last reason.
  static WakeReason WaitPastBounds(Waiter& waiter, Steady::duration limit) {
    const auto deadline = Steady::now() + limit;
    WakeReason reason = WakeReason::kBound;
    while (reason == WakeReason::kBound && Steady::now() < deadline) reason = waiter.Wait();
    return reason;
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  StillClock still_;
  FakeKeyboard no_keys_;
  StopSignals stop_;
  std::thread helper_;
};

TEST_F(WindowsWaiterTest, AHostsDeliveryEndsTheWait) {
  auto waiter = MakeWaiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, stop_);
  Soon([this] { host_.Deliver(2, kav::Message{kav::kPrivate, 1, -1, "Alice", "HELP", {}}); });
  EXPECT_EQ(WaitPastBounds(*waiter, kGenerous), WakeReason::kChangeIndex);
}

TEST_F(WindowsWaiterTest, AStopRequestEndsTheWaitAndStaysRequested) {
  auto waiter = MakeWaiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, stop_);
  Soon([this] { stop_.Request(); });
  EXPECT_EQ(WaitPastBounds(*waiter, kGenerous), WakeReason::kSignal);
  EXPECT_TRUE(stop_.StopRequested());
  // The wake is taken: the next wait runs to its bound.
  EXPECT_EQ(waiter->Wait(), WakeReason::kBound);
}

TEST_F(WindowsWaiterTest, ReadingTheHostsFilesIsNoChange) {
  auto waiter = MakeWaiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, stop_);
  // The dealer reads its change flag on every pass through a read/write open; were that a
  // change, the loop would never wait.
  Soon([this] {
    for (int i = 0; i < 3; ++i) host_.ChangeFlag(1);
  });
  const auto until = Steady::now() + milliseconds(1500);
  while (Steady::now() < until) EXPECT_EQ(waiter->Wait(), WakeReason::kBound);
}

TEST(WatchedWaitBoundTest, ALocalDiskIsWatchedWithTheLongBoundAndAMissingFolderIsNot) {
  EXPECT_EQ(WatchedWaitBound("C:\\"), kWatchedWaitBound);
  EXPECT_EQ(WatchedWaitBound("Q:\\no such drive\\"), kWaitBound);
}

}  // namespace
}  // namespace platform
