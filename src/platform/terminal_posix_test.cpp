/*
 * Checks the POSIX terminal services against real process state: environment variables, the ends
 * of a pipe and a forked child. The locale test rewrites three variables and puts them back at the
 * end, since they belong to the whole test process. The restore test works in a child because the
 * exit hooks write to the process's standard output, which there can be a pipe that the parent
 * reads.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fatal.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// The locale's variables as the environment sets them; nullptr unsets one.
struct LocaleCase {
  const char* lc_all;
  const char* lc_ctype;
  const char* lang;
  PlainText expected;
};

TEST(TerminalOutputTest, PlainTextFollowsTheFirstLocaleVariableThatIsSet) {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Copies, because a later setenv or unsetenv may invalidate the pointer that getenv returned;
  // was_set keeps an unset variable apart from one set to an empty string.
  std::string saved[3];
  bool was_set[3];
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(names[i]);
    was_set[i] = value != nullptr;
    if (value) saved[i] = value;
  }
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, PlainText::kAscii},
      {nullptr, nullptr, "C.UTF-8", PlainText::kUtf8},
      {nullptr, nullptr, "en_GB.utf8", PlainText::kUtf8},
      {nullptr, nullptr, "de_DE.UTF-8@euro", PlainText::kUtf8},
      {nullptr, nullptr, "C", PlainText::kAscii},
      {nullptr, nullptr, "de_DE.ISO-8859-1", PlainText::kAscii},
      {nullptr, "POSIX", "C.UTF-8", PlainText::kAscii},
      {"C", "C.UTF-8", "C.UTF-8", PlainText::kAscii},
      {"", "C.UTF-8", "C", PlainText::kUtf8},  // an empty variable counts as unset
      {"en_US.UTF-8", "C", "C", PlainText::kUtf8},
  };
  for (const LocaleCase& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(PlainTextOfLocale(), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 3; ++i) {
    if (was_set[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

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
    // _exit skips the atexit handlers and the flush of stdio buffers copied from the parent, so
    // only what the hooks wrote reaches the pipe.
    _exit(0);
  }
  // The parent's copy of the write end has to go, or read would never report end of file and the
  // loop would hang.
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
