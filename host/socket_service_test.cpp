#include "socket_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace kav {
namespace {

// Pairs of connected sockets: a test writes at one end and waits on the other.
class SocketWaiterTest : public ::testing::Test {
 protected:
  ~SocketWaiterTest() override {
    for (int fd : fds_) ::close(fd);
  }
  // A connected pair: the end to wait on, and the other.
  std::pair<int, int> Pair() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    fds_.push_back(ends[0]);
    fds_.push_back(ends[1]);
    return {ends[0], ends[1]};
  }
  void Close(int fd) {
    ::close(fd);
    std::erase(fds_, fd);
  }

  SocketWaiter waiter_;
  std::vector<int> fds_;
};

TEST_F(SocketWaiterTest, ReportsWhatIsReadyAsAskedAndClearsWhatIsNot) {
  auto [a, a_peer] = Pair();
  auto [b, b_peer] = Pair();
  std::vector<SocketWait> waits = {{a, true, false, 1}, {b, true, true, 2}};
  waiter_.Wait(waits, 0);
  EXPECT_FALSE(waits[0].readable);
  EXPECT_FALSE(waits[0].writable);  // not asked
  EXPECT_FALSE(waits[1].readable);
  EXPECT_TRUE(waits[1].writable);
  ASSERT_EQ(::write(a_peer, "x", 1), 1);
  waits[1].want_write = false;  // asked no more
  waiter_.Wait(waits, 1000);
  EXPECT_TRUE(waits[0].readable);
  EXPECT_FALSE(waits[1].writable);
  char c = 0;
  ASSERT_EQ(::read(a, &c, 1), 1);
  waiter_.Wait(waits, 0);
  EXPECT_FALSE(waits[0].readable);
  Close(b_peer);  // the end of b's connection shows, whatever was asked
  waits[1].want_read = false;
  waiter_.Wait(waits, 1000);
  EXPECT_TRUE(waits[1].readable);
}

TEST_F(SocketWaiterTest, ASocketLeftOutIsNotWaitedOnAndANewConnectionOnAnOldNumberIs) {
  auto [a, a_peer] = Pair();
  std::vector<SocketWait> waits = {{a, true, false, 1}};
  waiter_.Wait(waits, 0);
  ASSERT_EQ(::write(a_peer, "x", 1), 1);
  std::vector<SocketWait> none;
  waiter_.Wait(none, 0);  // a is left out: nothing wakes the wait
  // The connection goes, and a new one gets its number.
  Close(a);
  auto [b, b_peer] = Pair();
  if (b != a) {  // the system gives the lowest free number, a's: else made so
    ASSERT_EQ(::dup2(b, a), a);
    Close(b);
    fds_.push_back(a);
  }
  waits = {{a, true, false, 2}};
  waiter_.Wait(waits, 0);
  EXPECT_FALSE(waits[0].readable);
  ASSERT_EQ(::write(b_peer, "y", 1), 1);
  waiter_.Wait(waits, 1000);
  EXPECT_TRUE(waits[0].readable);
}

TEST_F(SocketWaiterTest, AConnectionThatGoesBetweenTwoWaitsIsForgottenNotReported) {
  auto [a, a_peer] = Pair();
  std::vector<SocketWait> waits = {{a, true, false, 1}};
  waiter_.Wait(waits, 0);
  Close(a);
  Close(a_peer);
  auto [b, b_peer] = Pair();
  ASSERT_EQ(::write(b_peer, "z", 1), 1);
  std::vector<SocketWait> others = {{b, true, false, 2}};
  waiter_.Wait(others, 1000);
  EXPECT_TRUE(others[0].readable);
}

}  // namespace
}  // namespace kav
