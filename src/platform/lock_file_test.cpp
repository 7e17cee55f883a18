/*
 * Runs LockFile against real files in a temporary directory, mostly with two objects on one path
 * in one process, which must exclude each other as two programs would. Covers how locks are taken
 * and released, what a lock is worth once its file has lost its name, and what Open refuses.
 */
#include "platform/lock_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_files.h"
#include "host_system.h"
#include "platform/dos_error.h"
#include "support/platform_fakes.h"

namespace platform {
namespace {

class LockFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<LockFile> OpenLocks() {
    std::unique_ptr<LockFile> file;
    // An ASSERT cannot be used in a function that returns a value, so a failed Open comes back as
    // null and callers check for it.
    EXPECT_EQ(LockFile::Open(path_, &file), kDosOk);
    return file;
  }

  // Must stay declared before path_, whose initializer reads it.
  kav::TempDir dir_;
  std::string path_ = dir_.path() + "TEST.LCK";
};

TEST_F(LockFileTest, TwoHoldersExcludeEachOtherPositionByPosition) {
  std::unique_ptr<LockFile> first = OpenLocks();
  std::unique_ptr<LockFile> second = OpenLocks();
  ASSERT_TRUE(first && second);

  EXPECT_TRUE(first->TryLock(7));
  EXPECT_TRUE(first->TryLock(7)) << "its own lock again";
  EXPECT_FALSE(first->HeldByOther(7));
  EXPECT_TRUE(second->HeldByOther(7));
  EXPECT_FALSE(second->TryLock(7));
  FakeClock clock;
  // Tries run at 0, 5, ... 30 ms: after six pauses the seventh try fails and the bound is reached.
  EXPECT_FALSE(second->Lock(7, std::chrono::milliseconds(30), clock));
  EXPECT_EQ(clock.now_ms(), 30) << "the bound passed on the clock it was given";
  EXPECT_TRUE(second->TryLock(8)) << "positions are independent";
  EXPECT_TRUE(first->HeldByOther(8));

  first->Unlock(7);
  EXPECT_FALSE(second->HeldByOther(7));
  EXPECT_TRUE(second->TryLock(7));
  EXPECT_TRUE(first->HeldByOther(7));

  second.reset();  // a holder that goes releases everything it held
  EXPECT_FALSE(first->HeldByOther(7));
  EXPECT_FALSE(first->HeldByOther(8));
  EXPECT_TRUE(first->TryLock(8));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u) << "locking writes nothing";
}

TEST_F(LockFileTest, UnderItsNameUntilTheFileIsRemovedOrReplaced) {
  std::unique_ptr<LockFile> file = OpenLocks();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->UnderItsName());
  // Where the system refuses to remove an open file (Windows), only the unchanged case is seen.
  std::error_code removed;
  if (!std::filesystem::remove(path_, removed) || removed) return;
  EXPECT_FALSE(file->UnderItsName()) << "removed";
  std::unique_ptr<LockFile> again = OpenLocks();  // a new file under the same name
  ASSERT_TRUE(again);
  EXPECT_FALSE(file->UnderItsName()) << "replaced";
  EXPECT_TRUE(again->UnderItsName());
  // Locking still succeeds on the removed file, since the open handle outlives the name.
  EXPECT_TRUE(file->TryLock(3));
  EXPECT_FALSE(again->HeldByOther(3)) << "a lock in the removed file holds off nobody new";
}

TEST_F(LockFileTest, OnlyARegularFileUnderTheNameIsOpened) {
  const std::string victim = dir_.path() + "victim";
  std::ofstream(victim) << "keep";
  std::unique_ptr<LockFile> file;
  // Where no link can be made (Windows without the privilege, Wine), that case is left out.
  if (kav::MakeSymbolicLink(victim, path_)) {
    EXPECT_EQ(LockFile::Open(path_, &file), kDosAccessDenied);
    EXPECT_EQ(file, nullptr);
    // Removes the link itself, not its target, and frees the name for the directory below.
    std::filesystem::remove(path_);
  }
  std::filesystem::create_directory(path_);
  EXPECT_EQ(LockFile::Open(path_, &file), kDosAccessDenied);
  // Open creates a missing file but not a missing folder; which error comes back is left open.
  EXPECT_NE(LockFile::Open(dir_.path() + "none/TEST.LCK", &file), kDosOk);
  // The four bytes of "keep" show that the refused open did not empty the link's target.
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}

}  // namespace
}  // namespace platform
