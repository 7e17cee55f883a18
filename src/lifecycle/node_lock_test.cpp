#include "lifecycle/node_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "support/start_up_fixture.h"

namespace lifecycle {
namespace {

TEST_F(StartUpTest, ARunningDealerTakesItsNodeLockAgainWhenItsFileGoes) {
  const std::string path = work_dir() + "/" + kNodeLockFile;
  ASSERT_TRUE(locks_->TryLock(4));
  platform::LockFile* const first = locks_.get();
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kKept);
  EXPECT_EQ(locks_.get(), first);

  std::error_code removed;
  if (!std::filesystem::remove(path, removed) || removed)
    GTEST_SKIP() << "this system keeps an open lock file from being removed";
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kTakenAgain);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::unique_ptr<platform::LockFile> starter;
  ASSERT_EQ(platform::LockFile::Open(path, &starter), 0);
  EXPECT_TRUE(starter->HeldByOther(4)) << "a start sees the lock in the file under the name";
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kKept);

  // Replaced, and another dealer took the node in the new file first: lost, and said so.
  std::filesystem::remove(path);
  ASSERT_EQ(platform::LockFile::Open(path, &starter), 0);
  ASSERT_TRUE(starter->TryLock(4));
  EXPECT_EQ(KeepNodeLock(&locks_, 4), NodeLockState::kLost);
  EXPECT_TRUE(starter->TryLock(4)) << "still the other's";
}

// Something under the name that the dealer cannot open as its lock file (another user's file,
// here a folder): a start would not see the lock, so the lock counts as gone, with the error.
TEST_F(StartUpTest, ALockFileReplacedByOneThatCannotBeOpenedIsNoLongerKept) {
  const std::string path = work_dir() + "/" + kNodeLockFile;
  ASSERT_TRUE(locks_->TryLock(4));
  std::error_code removed;
  if (!std::filesystem::remove(path, removed) || removed)
    GTEST_SKIP() << "this system keeps an open lock file from being removed";
  std::filesystem::create_directory(path);
  platform::LockFile* const held = locks_.get();
  int error = 0;
  EXPECT_EQ(KeepNodeLock(&locks_, 4, &error), NodeLockState::kUnopenable);
  EXPECT_EQ(error, platform::kDosAccessDenied);
  EXPECT_EQ(locks_.get(), held) << "the old file stays; nothing is taken";
}

TEST_F(StartUpTest, TheChoosingLockIsWaitedForBrieflyAndAStopEndsTheWait) {
  const std::string work_path = work_dir() + "/";
  Step<std::unique_ptr<platform::LockFile>> locks =
      TakeChoosingLock(work_path, files_, nullptr, err_);
  ASSERT_TRUE(locks);
  ASSERT_NE(*locks, nullptr);
  EXPECT_TRUE(other_dealer_->HeldByOther(kChoosingLock));

  // Another dealer is choosing: a second one waits, and gives up after its bound...
  Step<std::unique_ptr<platform::LockFile>> second =
      TakeChoosingLock(work_path, files_, nullptr, err_, std::chrono::milliseconds(1000));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.exit_code(), kExitNoNode);
  EXPECT_EQ(err_.lines,
            (std::vector<std::string>{"Error: Another program has held " + work_path +
                                          "VELDRA.LCK for 1 "
                                          "seconds!",
                                      "Start VELDRA again once the other dealer is logged on."}));
  // ...or ends at a stop, in order and without a word.
  err_.lines.clear();
  second = TakeChoosingLock(
      work_path, files_, [] { return true; }, err_, std::chrono::hours(1));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.exit_code(), 0);
  EXPECT_TRUE(err_.lines.empty());
  // Once the first has claimed its node, the next one takes the lock.
  (*locks)->Unlock(kChoosingLock);
  second = TakeChoosingLock(work_path, files_, nullptr, err_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, nullptr);
}

}  // namespace
}  // namespace lifecycle
