/*
 * Raises real signals in the test process and checks the stop flag, the wake pipe and the handlers
 * put back afterwards. Each StopSignals ends with its scope before the next is made, because only
 * one may live at a time.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace platform {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 reports the present state at once instead of waiting on an empty pipe.
  return poll(&p, 1, 0) == 1;
}

TEST(StopSignalsTest, EachStopSignalRaisesTheFlagAndWakesTheWaiter) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    StopSignals stop;
    EXPECT_FALSE(stop.StopRequested());
    ASSERT_GE(stop.WakeHandle(), 0);
    EXPECT_FALSE(Readable(stop.WakeHandle()));

    ASSERT_EQ(raise(signal_number), 0);  // the process goes on
    EXPECT_TRUE(stop.StopRequested());
    EXPECT_TRUE(Readable(stop.WakeHandle()));

    stop.Drain();
    EXPECT_FALSE(Readable(stop.WakeHandle()));
    EXPECT_TRUE(stop.StopRequested()) << "draining the pipe keeps the request";
  }
}

TEST(StopSignalsTest, ManySignalsNeverBlockTheHandler) {
  StopSignals stop;
  for (int i = 0; i < 100000; ++i) stop.Request();  // far more than a pipe holds
  EXPECT_TRUE(stop.StopRequested());
  EXPECT_TRUE(Readable(stop.WakeHandle()));
}

int caught = 0;
void CountSignal(int) { ++caught; }

TEST(StopSignalsTest, TheHandlersThatWereThereComeBack) {
  struct sigaction mine {};
  mine.sa_handler = CountSignal;
  sigemptyset(&mine.sa_mask);
  struct sigaction original {};
  ASSERT_EQ(sigaction(SIGHUP, &mine, &original), 0);
  {
    StopSignals stop;
    raise(SIGHUP);
    EXPECT_EQ(caught, 0);
  }
  // The block's end has destroyed the StopSignals, so CountSignal is in place again.
  raise(SIGHUP);
  EXPECT_EQ(caught, 1);
  sigaction(SIGHUP, &original, nullptr);
}

}  // namespace
}  // namespace platform
