#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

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
    while (done < size && ReadFile(read_, got.data() + done, static_cast<DWORD>(size - done), &n,
                                   nullptr) != 0) {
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

// Offers `bytes` again and again until the sink takes them; false when it never does within a
// generous limit (the test is about what comes out, not how fast).
bool OfferUntilTaken(ByteSink& sink, std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sink(bytes)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A reader that takes nothing must never hold the writer up: an offer too big for the pipe is
// taken at once, offers while it is being written are dropped whole, and everything taken comes
// out in order once the reader reads. (Were an offer to wait, the test would hang.)
TEST(FdSinkTest, AStalledPipeHoldsNothingUpAndWhatWasTakenComesOutInOrder) {
  SmallPipe pipe;
  ASSERT_GE(pipe.fd(), 0);
  ByteSink sink = FdSink(pipe.fd());
  std::string big;
  for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i) + ' ';
  ASSERT_TRUE(sink(big));
  EXPECT_FALSE(sink("between")) << "the first offer is still being written";
  EXPECT_EQ(pipe.ReadExactly(big.size()), big);
  ASSERT_TRUE(OfferUntilTaken(sink, "next"));
  EXPECT_EQ(pipe.ReadExactly(4), "next");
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
