#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fatal.h"
#include "platform/terminal.h"

namespace platform {
namespace {

TEST(TerminalOutputTest, SizeIsUnknownOffATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[1]));
  EXPECT_EQ(QueryTerminalSize(fds[1]), TerminalSize{});
  close(fds[0]);
  close(fds[1]);
}

// In a child: standard output to a pipe, arm (and maybe disarm), run the exit hooks as a fatal end
// or a signal would; returns what reached standard output.
std::string RestoreOutputOfChild(bool disarm) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    ArmTerminalRestore();
    if (disarm) DisarmTerminalRestore();
    RunExitHooks();
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return got;
}

TEST(TerminalOutputTest, ArmedRestoreRunsWithTheExitHooks) {
  EXPECT_EQ(RestoreOutputOfChild(false), TerminalRenderer::Leave());
  EXPECT_EQ(RestoreOutputOfChild(true), "");
}

}  // namespace
}  // namespace platform
