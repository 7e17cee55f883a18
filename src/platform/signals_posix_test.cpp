#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/fatal.h"
#include "platform/signals.h"

namespace platform {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(StopSignalsTest, EachStopSignalRaisesTheFlagAndWakesTheWaiter) {
  const std::pair<int, std::string_view> signals[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal_number, name] : signals) {
    SCOPED_TRACE(name);
    StopSignals stop;
    EXPECT_FALSE(stop.StopRequested());
    EXPECT_EQ(std::string_view(stop.StopReason()), "");
    ASSERT_GE(stop.WakeHandle(), 0);
    EXPECT_FALSE(Readable(stop.WakeHandle()));

    ASSERT_EQ(raise(signal_number), 0);  // the process goes on
    EXPECT_TRUE(stop.StopRequested());
    EXPECT_TRUE(Readable(stop.WakeHandle()));
    EXPECT_EQ(std::string_view(stop.StopReason()), name);
    raise(signal_number == SIGTERM ? SIGINT : SIGTERM);
    EXPECT_EQ(std::string_view(stop.StopReason()), name) << "the first signal is the reason";

    stop.Drain();
    EXPECT_FALSE(Readable(stop.WakeHandle()));
    EXPECT_TRUE(stop.StopRequested()) << "draining the pipe keeps the request";
  }
}

TEST(StopSignalsTest, ManySignalsNeverBlockTheHandler) {
  StopSignals stop;
  for (int i = 0; i < 100000; ++i) stop.Request();  // far more than a pipe holds
  EXPECT_TRUE(stop.StopRequested());
  EXPECT_EQ(std::string_view(stop.StopReason()), "a stop request");
  EXPECT_TRUE(Readable(stop.WakeHandle()));
}

int caught = 0;
void CountSignal(int) {
  ++caught;
}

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
  raise(SIGHUP);
  EXPECT_EQ(caught, 1);
  sigaction(SIGHUP, &original, nullptr);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

int suspend_pipe = -1;
void MarkSuspended() {
  [[maybe_unused]] ssize_t n = write(suspend_pipe, "S", 1);
}
void MarkResumed() {
  [[maybe_unused]] ssize_t n = write(suspend_pipe, "R", 1);
}

TEST(SuspendTest, CtrlZGivesTheTerminalBackAndTakesItAgainOnContinue) {
  int marks[2];
  ASSERT_EQ(pipe(marks), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own whose parent is outside it: the kernel does not stop a process of an
    // orphaned group (as this one would be when the test runs as a session leader, under CI).
    setpgid(0, 0);
    suspend_pipe = marks[1];
    AddSuspendHooks(MarkSuspended, MarkResumed);
    InstallSuspendHandler();
    [[maybe_unused]] ssize_t n = write(marks[1], "+", 1);
    for (;;) pause();
  }
  close(marks[1]);
  auto next_mark = [&] {
    char mark = 0;
    return read(marks[0], &mark, 1) == 1 ? mark : '?';
  };
  ASSERT_EQ(next_mark(), '+');
  kill(child, SIGTSTP);
  EXPECT_EQ(next_mark(), 'S');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));  // it really stops, after the hook has run
  kill(child, SIGCONT);
  EXPECT_EQ(next_mark(), 'R');
  kill(child, SIGTSTP);  // and again: the handler is still in place
  EXPECT_EQ(next_mark(), 'S');
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  kill(child, SIGCONT);
  EXPECT_EQ(next_mark(), 'R');
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(marks[0]);
}

}  // namespace
}  // namespace platform
