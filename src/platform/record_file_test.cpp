#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/dos_error.h"
#include "support/platform_fakes.h"

namespace platform {
namespace {

// A disk that fails the chosen operations with a chosen DOS error and otherwise passes on to
// the real one.
class FailingDisk final : public Disk {
 public:
  using Disk::Open;
  int Open(const std::string& path, int* handle, FileFacts* facts) override {
    ++opens;
    if (open_failures > 0) {
      --open_failures;
      return open_error;
    }
    return RealDisk().Open(path, handle, facts);
  }
  int Create(const std::string& path, int* handle) override {
    ++opens;
    if (open_failures > 0) {
      --open_failures;
      return open_error;
    }
    return RealDisk().Create(path, handle);
  }
  int ReadAt(int handle, uint64_t offset, void* data, size_t size) override {
    ++reads;
    if (read_failures > 0) {
      --read_failures;
      return read_error;
    }
    return RealDisk().ReadAt(handle, offset, data, size);
  }
  int WriteAt(int handle, uint64_t offset, const void* data, size_t size) override {
    ++writes;
    if (before_write) before_write();
    if (write_error != kDosOk) return write_error;
    return RealDisk().WriteAt(handle, offset, data, size);
  }
  int Size(int handle, uint64_t* bytes) override { return RealDisk().Size(handle, bytes); }
  int Close(int handle) override { return RealDisk().Close(handle); }

  int open_failures = 0;  // of Open and Create
  int open_error = kDosSharingViolation;
  int opens = 0;
  int read_failures = 0;
  int read_error = kDosAccessDenied;
  int write_error = kDosOk;
  std::function<void()> before_write;  // called first in every WriteAt
  int reads = 0;
  int writes = 0;
};

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("record-file-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~RecordFileTest() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int FatalCodeOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const FatalError& error) {
      return error.code;
    }
    return kDosOk;
  }

  static constexpr RetryPolicy kShort{2, std::chrono::milliseconds(1), std::chrono::milliseconds(4),
                                      std::chrono::milliseconds(40)};
  std::filesystem::path dir_;
  Files files_{RealDisk(), kShort, ThrowFatal};
};

TEST_F(RecordFileTest, ReadsAndWritesRecordsInPlace) {
  Put("F", "abcdef");
  auto file = RecordFile::Open(files_, PathOf("F"), 2);
  EXPECT_EQ(file.Size(), 3);
  std::array<uint8_t, 2> record{};
  file.Seek(1);
  ASSERT_TRUE(file.Read(record));
  EXPECT_EQ(record[0], 'c');
  EXPECT_EQ(file.Position(), 2);
  EXPECT_FALSE(file.Eof());
  const std::array<uint8_t, 2> xy = {'x', 'y'};
  file.Write(xy);  // record 2
  EXPECT_TRUE(file.Eof());
  file.Write(xy);  // record 3: the file grows
  EXPECT_EQ(file.Size(), 4);
  file.Close();
  std::ifstream in(PathOf("F"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdxyxy");
}

TEST_F(RecordFileTest, OpenNeverCreatesAndNamesTheFailure) {
  EXPECT_EQ(FatalCodeOf([&] { RecordFile::Open(files_, PathOf("NONE.TCH"), 1); }),
            kDosFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(PathOf("NONE.TCH")));
  EXPECT_EQ(FatalCodeOf([&] { RecordFile::Open(files_, PathOf("no/dir/X.TCH"), 1); }),
            kDosPathNotFound);
  try {
    RecordFile::Open(files_, PathOf("NONE.TCH"), 1);
    FAIL() << "open of a missing file must be fatal";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.operation, "open");
    EXPECT_EQ(error.file, PathOf("NONE.TCH"));
    EXPECT_EQ(FatalReport(error),
              "Runtime error 2: open of " + PathOf("NONE.TCH") + " failed (file not found).");
  }
  EXPECT_FALSE(files_.FileExists(""));
  EXPECT_FALSE(files_.FileExists(PathOf("NONE.TCH")));
  Put("YES", "");
  EXPECT_TRUE(files_.FileExists(PathOf("YES")));
}

TEST_F(RecordFileTest, CreateEmptiesAnExistingFile) {
  Put("F", "old contents");
  auto file = RecordFile::Create(files_, PathOf("F"), 1);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_TRUE(file.Eof());
}

TEST_F(RecordFileTest, ReadPastTheEndAnswersNoSuchRecordAtOnce) {
  FailingDisk disk;
  Files files(disk, kShort, ThrowFatal);
  Put("F", "abc");
  auto file = RecordFile::Open(files, PathOf("F"), 2);
  std::array<uint8_t, 2> record{};
  file.Seek(1);  // only one byte of record 1 exists
  EXPECT_FALSE(file.Read(record));
  EXPECT_EQ(disk.reads, 1);
  EXPECT_EQ(file.Position(), 1);
}

TEST_F(RecordFileTest, ALockThatPassesDuringTheRetryIsRiddenOut) {
  FailingDisk disk;
  disk.read_failures = 5;
  disk.read_error = kDosLockViolation;
  Files files(disk, kShort, ThrowFatal);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 2);
  std::array<uint8_t, 2> record{};
  EXPECT_TRUE(file.Read(record));
  EXPECT_EQ(disk.reads, 6);
  EXPECT_EQ(record[1], 'b');
}

// Another program that has the file open without sharing it (a host with another sharing mode,
// a virus scanner): the open waits for it within the bound, as a record access would.
TEST_F(RecordFileTest, ASharingViolationAtOpenOrCreateIsRiddenOutAndOtherFailuresAreNot) {
  FailingDisk disk;
  Files files(disk, kShort, ThrowFatal);
  Put("F", "ab");
  disk.open_failures = 3;
  auto file = RecordFile::Open(files, PathOf("F"), 2);
  EXPECT_EQ(disk.opens, 4);
  std::array<uint8_t, 2> record{};
  EXPECT_TRUE(file.Read(record));
  disk.open_failures = 3;
  RecordFile::Create(files, PathOf("G"), 2).Close();
  EXPECT_EQ(disk.opens, 8);

  disk.opens = 0;
  disk.open_failures = 1000;  // one that lasts: fatal once the bound has run out
  EXPECT_EQ(FatalCodeOf([&] { RecordFile::Open(files, PathOf("F"), 2); }), kDosSharingViolation);
  EXPECT_GT(disk.opens, kShort.immediate_attempts);

  disk.opens = 0;
  disk.open_failures = 1;
  disk.open_error = kDosAccessDenied;
  EXPECT_EQ(FatalCodeOf([&] { RecordFile::Open(files, PathOf("F"), 2); }), kDosAccessDenied);
  EXPECT_EQ(disk.opens, 1);
}

TEST_F(RecordFileTest, OnlyPassingFailuresAreRepeated) {
  FailingDisk disk;
  Files files(disk, kShort, ThrowFatal);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 1);
  std::array<uint8_t, 1> record{};
  // A device error does not pass by waiting: fatal on the first attempt.
  disk.read_failures = 1 << 30;
  disk.read_error = kDosWriteFault;
  EXPECT_EQ(FatalCodeOf([&] { file.Read(record); }), kDosWriteFault);
  EXPECT_EQ(disk.reads, 1);
  disk.write_error = kDosShortWrite;
  EXPECT_EQ(FatalCodeOf([&] { file.Write(record); }), kDosShortWrite);
  EXPECT_EQ(disk.writes, 1);
  // A lock that never goes: repeated until the bound, then fatal with its own number.
  disk.write_error = kDosLockViolation;
  EXPECT_EQ(FatalCodeOf([&] { file.Write(record); }), kDosLockViolation);
  EXPECT_GT(disk.writes, 1 + kShort.immediate_attempts);
}

TEST_F(RecordFileTest, ALastingLockIsRetriedOnTheClockForTheWholeBound) {
  FailingDisk disk;
  FakeClock clock;
  const RetryPolicy policy;  // the program's own: 3 s, pauses from 1 ms growing to 50 ms
  Files files(disk, policy, ThrowFatal, {}, clock);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 1);
  std::array<uint8_t, 1> record{};
  disk.read_failures = 1 << 30;
  disk.read_error = kDosSharingViolation;
  EXPECT_EQ(FatalCodeOf([&] { file.Read(record); }), kDosSharingViolation);
  // Every pause was the clock's: the bound passed on it exactly, with an attempt after each pause.
  EXPECT_EQ(clock.now_ms(), policy.bound.count());
  EXPECT_EQ(disk.reads, policy.immediate_attempts + clock.sleeps);
  EXPECT_GT(clock.sleeps, 60);  // 1, 2, 4, ..., 32 ms, then 50 ms pauses
}

TEST_F(RecordFileTest, AStopDoesNotCutARetryShort) {
  // A stop that came while a peer holds a lock: the write that waits for it still lands once the
  // lock passes (the program can then log off in order), and a lock that lasts still ends at the
  // bound, as without a stop.
  FailingDisk disk;
  FakeClock clock;
  const RetryPolicy policy;
  Files files(
      disk, policy, ThrowFatal, [] { return true; }, clock);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 1);
  const std::array<uint8_t, 1> record{'x'};
  disk.write_error = kDosLockViolation;
  disk.before_write = [&] {
    if (clock.now_ms() >= 100) disk.write_error = kDosOk;
  };
  file.Write(record);
  EXPECT_GE(clock.now_ms(), 100);
  EXPECT_EQ(Get("F"), "xb");
  disk.before_write = {};
  disk.write_error = kDosLockViolation;
  file.Seek(0);
  const auto before = clock.now_ms();
  EXPECT_EQ(FatalCodeOf([&] { file.Write(record); }), kDosLockViolation);
  EXPECT_EQ(clock.now_ms(), before + policy.bound.count());
}

TEST_F(RecordFileTest, ReadUpToNeverReadsMoreThanItsBuffer) {
  Put("F", std::string(100000, '\1'));
  auto file = RecordFile::Open(files_, PathOf("F"), 1);
  std::array<uint8_t, 16> chunk{};
  file.Seek(99990);
  EXPECT_EQ(file.ReadUpTo(chunk), 10);
  EXPECT_EQ(file.Position(), 100000);
  EXPECT_EQ(file.ReadUpTo(chunk), 0);
  file.Seek(5);
  EXPECT_EQ(file.ReadUpTo(chunk), 16);
  EXPECT_EQ(file.Position(), 21);
}

}  // namespace
}  // namespace platform
