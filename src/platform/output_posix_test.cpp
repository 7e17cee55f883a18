#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/terminal.h"

namespace platform {
namespace {

// Reads what is there now, without waiting.
std::string ReadAvailable(int fd) {
  std::string got;
  char buffer[65536];
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Writes into `fd` until it takes nothing more, leaving its flags as they were.
void Fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'f');
  std::string one(1, 'f');
  // A terminal moves what it was given on to its reader's side a moment later, so the output is
  // full only once it has taken nothing more for a while.
  for (int quiet = 0; quiet < 5;) {
    bool took = false;
    while (write(fd, block.data(), block.size()) > 0) took = true;
    while (write(fd, one.data(), 1) > 0) took = true;
    quiet = took ? 0 : quiet + 1;
    usleep(2000);
  }
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

// An output whose reader the test plays: `write_fd` is what the sink gets, `read_fd` the other
// end. The three kinds a service manager, a shell pipe and a terminal give a program.
struct Output {
  int write_fd = -1;
  int read_fd = -1;
  ~Output() {
    if (write_fd >= 0) close(write_fd);
    if (read_fd >= 0 && read_fd != write_fd) close(read_fd);
  }
};

enum class Kind { kPipe, kSocket, kTerminal };

void Open(Kind kind, Output& out) {
  int fds[2];
  switch (kind) {
    case Kind::kPipe:
      ASSERT_EQ(pipe(fds), 0);
      out.read_fd = fds[0];
      out.write_fd = fds[1];
      return;
    case Kind::kSocket:
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      out.read_fd = fds[0];
      out.write_fd = fds[1];
      return;
    case Kind::kTerminal: {
      out.read_fd = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(out.read_fd, 0);
      ASSERT_EQ(grantpt(out.read_fd), 0);
      ASSERT_EQ(unlockpt(out.read_fd), 0);
      out.write_fd = open(ptsname(out.read_fd), O_RDWR | O_NOCTTY);
      ASSERT_GE(out.write_fd, 0);
      return;
    }
  }
}

class FdSinkTest : public ::testing::TestWithParam<Kind> {};

// A reader that takes nothing must never hold the writer up: the sink drops what does not fit
// and takes again once the reader has read. (Were it to block, the test would hang.)
TEST_P(FdSinkTest, AStalledReaderGetsNothingAndHoldsNothingUp) {
  Output out;
  Open(GetParam(), out);
  Fill(out.write_fd);
  ByteSink sink = FdSink(out.write_fd);
  EXPECT_FALSE(sink("dropped"));
  EXPECT_FALSE(sink("dropped too"));
  // The descriptor itself, which the shell may share, is still blocking.
  EXPECT_EQ(fcntl(out.write_fd, F_GETFL) & O_NONBLOCK, 0);

  std::string read = ReadAvailable(out.read_fd);
  EXPECT_EQ(read.find("dropped"), std::string::npos);
  EXPECT_TRUE(sink("taken"));
  EXPECT_EQ(ReadAvailable(out.read_fd), "taken");
}

// More than the output holds at once: what it takes goes out now, the rest is held and sent
// first by later offers, and nothing new gets in between while any of it is held.
TEST_P(FdSinkTest, ARestIsHeldAndSentBeforeAnythingElse) {
  Output out;
  Open(GetParam(), out);
  ByteSink sink = FdSink(out.write_fd);
  std::string big;
  for (int i = 0; big.size() < 400000; ++i) big += std::to_string(i) + ' ';
  ASSERT_TRUE(sink(big));
  EXPECT_FALSE(sink("between")) << "the rest is still held";
  std::string got;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    got += ReadAvailable(out.read_fd);
    if (sink("")) break;
  }
  got += ReadAvailable(out.read_fd);
  EXPECT_EQ(got, big);
  EXPECT_TRUE(sink("next"));
  EXPECT_EQ(ReadAvailable(out.read_fd), "next");
}

INSTANTIATE_TEST_SUITE_P(Outputs, FdSinkTest,
                         ::testing::Values(Kind::kPipe, Kind::kSocket, Kind::kTerminal),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           switch (param.param) {
                             case Kind::kPipe:
                               return std::string("Pipe");
                             case Kind::kSocket:
                               return std::string("Socket");
                             case Kind::kTerminal:
                               return std::string("Terminal");
                           }
                           return std::string("Unknown");
                         });

// A service manager's log socket that has gone: dropped, and no SIGPIPE ends the writer (the
// test would end with it). A pipe's SIGPIPE is the process's signal set-up's to ignore.
TEST(FdSinkGoneTest, ASocketWhosePeerHasGoneDropsWithoutKillingTheWriter) {
  Output out;
  Open(Kind::kSocket, out);
  ByteSink sink = FdSink(out.write_fd);
  close(out.read_fd);
  out.read_fd = -1;
  EXPECT_FALSE(sink("nobody reads this"));
}

}  // namespace
}  // namespace platform
