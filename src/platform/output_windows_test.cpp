#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

// A pipe whose reader the test plays, with room for little, as a stalled log reader gives it;
// `fd` is the C descriptor the sink is made for.
class SmallPipe {
 public:
  SmallPipe() {
    if (CreatePipe(&read_, &write_, nullptr, 4096) == 0) return;
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(write_), _O_WRONLY | _O_BINARY);
  }
  ~SmallPipe() {
    if (fd_ >= 0) _close(fd_);  // closes write_ as well
    if (read_ != nullptr) CloseHandle(read_);
  }
  int fd() const { return fd_; }

  std::string ReadExactly(size_t size) {
    std::string got(size, '\0');
    size_t done = 0;
    DWORD n = 0;
    while (done < size &&
           ReadFile(read_, got.data() + done, static_cast<DWORD>(size - done), &n, nullptr) != 0) {
      done += n;
    }
    got.resize(done);
    return got;
  }
  void CloseReader() {
    CloseHandle(read_);
    read_ = nullptr;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  int fd_ = -1;
};

// A reader that takes nothing must never hold the writer up: offers are taken at once, in
// order, while the reader is behind by up to a pipe's worth of bytes; one beyond that is dropped
// whole; and everything taken comes out in order once the reader reads. (Were an offer to wait,
// the test would hang.)
TEST(FdSinkTest, AStalledPipeHoldsNothingUpAndWhatWasTakenComesOutInOrder) {
  SmallPipe pipe;
  ASSERT_GE(pipe.fd(), 0);
  ByteSink sink = FdSink(pipe.fd());
  std::string taken;
  int dropped_at = -1;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(60, '.') + "\n";
    if (!sink(line)) {
      dropped_at = i;
      break;
    }
    taken += line;
  }
  ASSERT_GE(dropped_at, 0) << "a reader that never reads is not waited for without bound";
  EXPECT_GE(taken.size(), 60u * 1024) << "a pipe's worth is taken before anything is dropped";
  EXPECT_LE(taken.size(), 68u * 1024);
  EXPECT_EQ(pipe.ReadExactly(taken.size()), taken);
  const std::string next = "next\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sink(next) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pipe.ReadExactly(next.size()), next);
}

TEST(FdSinkTest, APipeWhoseReaderHasGoneDropsEverything) {
  SmallPipe pipe;
  ByteSink sink = FdSink(pipe.fd());
  pipe.CloseReader();
  // The first offer may be taken before the writer finds the reader gone; after that, none is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink("nobody reads this") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(sink("nor this"));
}

}  // namespace
}  // namespace platform
