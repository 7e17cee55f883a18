/*
 * Checks the three outcomes of the wait on a connected pair of local sockets, where the test
 * controls both ends. A test that closes an end itself marks it -1, so that TearDown does not
 * close that number twice.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_wait.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

class SocketWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  void TearDown() override {
    for (int fd : ends_)
      if (fd >= 0) ::close(fd);
  }
  int ends_[2] = {-1, -1};
};

TEST_F(SocketWaitTest, ReadyToReadOnlyOnceThereIsSomethingToRead) {
  EXPECT_EQ(WaitForSocket(ends_[0], false, milliseconds(20)), SocketWait::kTimedOut);
  ASSERT_EQ(::write(ends_[1], "x", 1), 1);
  EXPECT_EQ(WaitForSocket(ends_[0], false, milliseconds(20)), SocketWait::kReady);
}

TEST_F(SocketWaitTest, AHangUpIsReadyAnEmptyBufferIsWritableABadDescriptorFails) {
  EXPECT_EQ(WaitForSocket(ends_[0], true, milliseconds(20)), SocketWait::kReady);
  ::close(ends_[1]);
  ends_[1] = -1;
  // The closed peer makes the socket readable: a read would return end of file at once.
  EXPECT_EQ(WaitForSocket(ends_[0], false, milliseconds(20)), SocketWait::kReady);
  ::close(ends_[0]);
  // Keeps the number of the closed descriptor for the failing call.
  const int closed = ends_[0];
  ends_[0] = -1;
  EXPECT_EQ(WaitForSocket(closed, false, milliseconds(20)), SocketWait::kFailed);
}

}  // namespace
}  // namespace platform
