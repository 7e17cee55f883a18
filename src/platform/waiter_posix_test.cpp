#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_files.h"
#include "platform/signals.h"
#include "platform/waiter.h"
#include "support/platform_fakes.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// A clock whose seconds field does not change for a long time, so that only the other events
// (or the bound) end a wait. It tells when a wait has begun: a waiter asks it for the next second
// first.
class StillClock final : public Clock {
 public:
  int Seconds() override { return 30; }
  std::chrono::nanoseconds UntilNextSecond() override {
    wait_begun.store(true);
    wait_begun.notify_all();
    return std::chrono::hours(1);
  }
  void Sleep(std::chrono::nanoseconds) override {}
  std::chrono::nanoseconds Steady() override { return Steady::now().time_since_epoch(); }

  std::atomic<bool> wait_begun{false};
};

// Limits on how long a wait took are generous on purpose: a slow machine must not fail them.
constexpr auto kGenerous = std::chrono::seconds(5);

// Whether this process may have change notifications at all (a user namespace may allow none).
bool NotificationsAvailable() {
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}
constexpr const char* kNoNotifications = "no change notifications for this process";

class WaiterTest : public ::testing::Test {
 protected:
  WaiterTest() : host_(dir_.path()) { host_.Init(3); }

  // Runs `action` on another thread once the test's wait has begun.
  void Soon(std::function<void()> action) {
    helper_ = std::thread([this, action = std::move(action)] {
      still_.wait_begun.wait(false);
      action();
    });
  }
  ~WaiterTest() override {
    if (helper_.joinable()) helper_.join();
  }

  kav::TempDir dir_;
  kav::HostDir host_;
  StillClock still_;
  FakeKeyboard no_keys_;
  std::thread helper_;
};

TEST_F(WaiterTest, ADeliveryToAnyNodeWakesItLongBeforeItsBound) {
  if (!NotificationsAvailable()) GTEST_SKIP() << kNoNotifications;
  PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, -1, std::chrono::seconds(60));
  ASSERT_TRUE(waiter.watching());
  // A host's delivery writes a flag file and a message file first, the change index last.
  Soon([this] { host_.Deliver(2, kav::Message{kav::kPrivate, 1, -1, "Alice", "HELP", {}}); });
  const auto start = Steady::now();
  EXPECT_EQ(waiter.Wait(), WakeReason::kChangeIndex);
  EXPECT_LT(Steady::now() - start, kGenerous);
}

TEST_F(WaiterTest, ChangesOfOtherFilesAndReadsOfTheWatchedOneDoNotEndTheWait) {
  PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, -1, milliseconds(400));
  Soon([this] {
    host_.WriteFile("MIX00001.TCH", {1});
    // The dealer reads its change flag on every pass through a read/write open; were that a
    // change, the loop would never wait.
    for (int i = 0; i < 3; ++i) {
      int fd = open(host_.PathOf("CHGIDX.TCH").c_str(), O_RDWR);
      char byte = 0;
      ASSERT_EQ(pread(fd, &byte, 1, 2), 1);
      close(fd);
    }
  });
  const auto start = Steady::now();
  EXPECT_EQ(waiter.Wait(), WakeReason::kBound);
  EXPECT_GE(Steady::now() - start, milliseconds(400));
}

TEST_F(WaiterTest, AFilePutUnderTheWatchedNameWakesItAndIsWatchedFromThenOn) {
  if (!NotificationsAvailable()) GTEST_SKIP() << kNoNotifications;
  PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, -1, std::chrono::seconds(10));
  ASSERT_TRUE(waiter.watching());
  const std::string name = host_.PathOf("CHGIDX.TCH");
  Soon([&] {
    host_.WriteFile("NEWCHG.TCH", host_.ReadFile("CHGIDX.TCH"));
    ASSERT_EQ(rename(host_.PathOf("NEWCHG.TCH").c_str(), name.c_str()), 0);
  });
  EXPECT_EQ(waiter.Wait(), WakeReason::kChangeIndex);
  helper_.join();
  // A write to the file now under the name wakes it; the replaced file is no longer looked at.
  const int fd = open(name.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const char raised = 1;
  ASSERT_EQ(pwrite(fd, &raised, 1, 2), 1);
  close(fd);
  EXPECT_EQ(waiter.Wait(), WakeReason::kChangeIndex);
}

TEST_F(WaiterTest, EveryChangeIsReportedOnlyWhileAFileIsWatchedUnderTheNameWithTheLongBound) {
  if (!NotificationsAvailable()) GTEST_SKIP() << kNoNotifications;
  PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, -1, kWaitBound,
                    kWatchedWaitBound);
  EXPECT_TRUE(waiter.ReportsEveryChange());
  PollWaiter short_bound(still_, host_.path(), "CHGIDX.TCH", no_keys_, -1, kWaitBound);
  EXPECT_FALSE(short_bound.ReportsEveryChange());
  // The file removed wakes it, and from then on nothing under the name is watched.
  const std::vector<uint8_t> changes = host_.ReadFile("CHGIDX.TCH");
  ASSERT_EQ(unlink(host_.PathOf("CHGIDX.TCH").c_str()), 0);
  EXPECT_EQ(waiter.Wait(), WakeReason::kChangeIndex);
  EXPECT_FALSE(waiter.ReportsEveryChange());
  host_.WriteFile("CHGIDX.TCH", changes);
  EXPECT_EQ(waiter.Wait(), WakeReason::kChangeIndex);
  EXPECT_TRUE(waiter.ReportsEveryChange());
}

TEST_F(WaiterTest, WithoutAnyEventItReturnsAtItsBound) {
  for (bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watching" : "no notifications");
    if (watch && !NotificationsAvailable()) continue;
    // A directory that cannot be watched leaves the bound alone.
    PollWaiter waiter(still_, watch ? host_.path() : host_.path() + "missing/", "CHGIDX.TCH",
                      no_keys_, -1);
    EXPECT_EQ(waiter.watching(), watch);
    const auto start = Steady::now();
    EXPECT_EQ(waiter.Wait(), WakeReason::kBound);
    EXPECT_LT(Steady::now() - start, kGenerous);
  }
}

TEST_F(WaiterTest, ItWakesForTheNextSecondOfTheClock) {
  Clock& clock = RealClock();
  PollWaiter waiter(clock, host_.path(), "CHGIDX.TCH", no_keys_, -1, std::chrono::seconds(5));
  const int before = clock.Seconds();
  EXPECT_EQ(waiter.Wait(), WakeReason::kSecond);
  EXPECT_NE(clock.Seconds(), before);
}

TEST_F(WaiterTest, AStopSignalWakesItAndIsDrained) {
  StopSignals stop;
  PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, stop.WakeHandle(),
                    std::chrono::seconds(60));
  Soon([] { kill(getpid(), SIGTERM); });
  EXPECT_EQ(waiter.Wait(), WakeReason::kSignal);
  EXPECT_TRUE(stop.StopRequested());
  PollWaiter short_waiter(still_, host_.path(), "CHGIDX.TCH", no_keys_, stop.WakeHandle(),
                          milliseconds(50));
  EXPECT_EQ(short_waiter.Wait(), WakeReason::kBound) << "the wake byte was read";
}

TEST_F(WaiterTest, AKeyWakesIt) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  {
    TerminalKeyboard keyboard(slave);
    PollWaiter waiter(still_, host_.path(), "CHGIDX.TCH", keyboard, -1, std::chrono::seconds(60));
    Soon([master] { ASSERT_EQ(write(master, "q", 1), 1); });
    EXPECT_EQ(waiter.Wait(), WakeReason::kKey);
    EXPECT_EQ(keyboard.ReadKey(), 'q');
  }
  close(slave);
  close(master);
}

TEST(WatchedWaitBoundTest, LongOnlyWhereNotificationsAlwaysArrive) {
  // /dev/shm is tmpfs; /proc stands for a filesystem that reports no changes.
  if (access("/dev/shm", F_OK) == 0) {
    EXPECT_EQ(WatchedWaitBound("/dev/shm"), kWatchedWaitBound);
  }
  EXPECT_EQ(WatchedWaitBound("/proc"), kWaitBound);
  EXPECT_EQ(WatchedWaitBound("/no/such/folder"), kWaitBound);
}

TEST(WatchedWaitBoundTest, AWaiterThatCannotWatchKeepsTheShortBound) {
  if (!NotificationsAvailable()) GTEST_SKIP() << kNoNotifications;
  StillClock still;
  FakeKeyboard no_keys;
  kav::TempDir dir;
  PollWaiter watching(still, dir.path(), "CHGIDX.TCH", no_keys, -1, kWaitBound, kWatchedWaitBound);
  ASSERT_TRUE(watching.watching());
  EXPECT_EQ(watching.bound(), kWatchedWaitBound);
  PollWaiter blind(still, dir.path() + "missing/", "CHGIDX.TCH", no_keys, -1, kWaitBound,
                   kWatchedWaitBound);
  EXPECT_FALSE(blind.watching());
  EXPECT_EQ(blind.bound(), kWaitBound);
}

}  // namespace
}  // namespace platform
