#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_error.h"

namespace platform {
namespace {

[[noreturn]] void Throw(const FatalError& error) { throw error; }

// A disk that fails the chosen operations with a chosen DOS error and otherwise passes on to
// the real one.
class FailingDisk final : public Disk {
 public:
  int Open(const std::string& path, int* handle) override { return RealDisk().Open(path, handle); }
  int Create(const std::string& path, int* handle) override {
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
    if (write_error != kDosOk) return write_error;
    return RealDisk().WriteAt(handle, offset, data, size);
  }
  int Size(int handle, uint64_t* bytes) override { return RealDisk().Size(handle, bytes); }
  int Close(int handle) override { return RealDisk().Close(handle); }

  int read_failures = 0;
  int read_error = kDosAccessDenied;
  int write_error = kDosOk;
  int reads = 0;
  int writes = 0;
};

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("record-file-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~RecordFileTest() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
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
  Files files_{RealDisk(), kShort, Throw};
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
  EXPECT_EQ(FatalCodeOf([&] { RecordFile::Open(files_, PathOf("NONE.TCH"), 1); }), kDosFileNotFound);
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

TEST_F(RecordFileTest, ReadPastTheEndGivesUpAfterTheBound) {
  Put("F", "abc");
  auto file = RecordFile::Open(files_, PathOf("F"), 2);
  std::array<uint8_t, 2> record{};
  file.Seek(1);  // only one byte of record 1 exists
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(file.Read(record));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShort.bound);
  EXPECT_EQ(file.Position(), 1);
}

TEST_F(RecordFileTest, ARecordThatArrivesDuringTheRetryIsRead) {
  FailingDisk disk;
  disk.read_failures = 5;
  disk.read_error = kDosReadPastEnd;
  Files files(disk, kShort, Throw);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 2);
  std::array<uint8_t, 2> record{};
  EXPECT_TRUE(file.Read(record));
  EXPECT_EQ(disk.reads, 6);
}

TEST_F(RecordFileTest, LastingFailuresBecomeFatalOnceTheBoundRunsOut) {
  FailingDisk disk;
  Files files(disk, kShort, Throw);
  Put("F", "ab");
  auto file = RecordFile::Open(files, PathOf("F"), 1);
  disk.read_failures = 1 << 30;
  disk.read_error = kDosWriteFault;
  std::array<uint8_t, 1> record{};
  EXPECT_EQ(FatalCodeOf([&] { file.Read(record); }), kDosWriteFault);
  disk.write_error = kDosShortWrite;
  EXPECT_EQ(FatalCodeOf([&] { file.Write(record); }), kDosShortWrite);
  EXPECT_GT(disk.writes, kShort.immediate_attempts);
}

}  // namespace
}  // namespace platform
