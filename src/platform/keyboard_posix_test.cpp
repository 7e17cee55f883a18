/*
 * Drives TerminalKeyboard against real pseudo-terminals: bytes written to the master become keys
 * on the slave, and the slave's termios tells whether raw mode is on. ReadKeys gathers what
 * arrives until the line falls quiet. Tests of an abrupt end run it in a forked child, while the
 * parent keeps the slave open and inspects the mode left behind. A keyboard must be gone before
 * the next one opens, since a process can hold only one terminal in raw mode.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace platform {
namespace {

// A pseudo-terminal: the test types on the master side, the keyboard reads the slave side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the test process from adopting this as its controlling terminal, whose
    // hang-up could send it SIGHUP. A failed step leaves a descriptor at -1, which ok() reports.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  void Type(std::string_view bytes) const {
    // ASSERT_EQ leaves only this helper, not the calling test, and needs the void return type.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Writes `bytes` on the slave side without blocking (a terminal that holds its output back
  // refuses them) and tells whether they reach the master side within `wait_ms`.
  bool OutputArrives(std::string_view bytes, int wait_ms) const {
    // Opened anew because O_NONBLOCK belongs to the open file description: setting it on slave_
    // would change the keyboard's reads too.
    int writer = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return false;
    ssize_t written = write(writer, bytes.data(), bytes.size());
    close(writer);
    if (written != static_cast<ssize_t>(bytes.size())) return false;
    pollfd p{master_, POLLIN, 0};
    // Any byte counts as arrival, so echo must be off, or the echo of typed keys would satisfy the
    // poll.
    return poll(&p, 1, wait_ms) == 1;
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    // Lets the destructor call this again without closing a descriptor number that has since been
    // reused.
    master_ = -1;
  }
  termios Mode() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
  }
  bool Canonical() const { return (Mode().c_lflag & ICANON) != 0; }
  bool Echoes() const { return (Mode().c_lflag & ECHO) != 0; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Every key that arrives, until none has come for a while.
std::vector<int> ReadKeys(Keyboard& keyboard) {
  std::vector<int> keys;
  for (;;) {
    if (!keyboard.KeyWaiting()) {
      if (keyboard.WakeHandle() < 0) break;
      pollfd p{keyboard.WakeHandle(), POLLIN, 0};
      // The first key may take 5 seconds on a busy machine. After that 200 ms of silence ends the
      // list, well above the 50 ms of kEscapeSequenceWait.
      poll(&p, 1, keys.empty() ? 5000 : 200);
      if (!keyboard.KeyWaiting()) break;
    }
    keys.push_back(keyboard.ReadKey());
  }
  return keys;
}

TEST(TerminalKeyboardTest, RawModeWhileItLivesAndTheTerminalsModeAfterwards) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.Canonical());
  ASSERT_TRUE(pty.Echoes());
  {
    TerminalKeyboard keyboard(pty.slave());
    EXPECT_TRUE(keyboard.raw());
    EXPECT_FALSE(pty.Canonical());
    EXPECT_FALSE(pty.Echoes());
    EXPECT_NE(pty.Mode().c_lflag & ISIG, 0u) << "Ctrl-C still raises its signal";
    EXPECT_EQ(keyboard.WakeHandle(), pty.slave());
  }
  EXPECT_TRUE(pty.Canonical());
  EXPECT_TRUE(pty.Echoes());
}

TEST(TerminalKeyboardTest, EscapeSequencesAreNotTheEscKey) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<int> keys;
  };
  // F5 traced: after ESC and "[", "1" (0x31) and "5" (0x35) are parameters and "~" (0x7E) is the
  // final byte, so five bytes give one key. A hex escape swallows following hex digits, so a case
  // such as Alt-a needs its literal split after \x1b.
  const Case cases[] = {
      {"a letter", "a", {'a'}},
      {"ESC alone", "\x1b", {kEscapeKey}},
      {"arrow up", "\x1b[A", {kExtendedKey}},
      {"F5", "\x1b[15~", {kExtendedKey}},
      {"F1", "\x1bOP", {kExtendedKey}},
      {"ctrl-right", "\x1b[1;5C", {kExtendedKey}},
      {"Alt-x", "\x1bx", {kExtendedKey}},
      {"ESC twice", "\x1b\x1b", {kEscapeKey, kEscapeKey}},
      {"keys around an arrow", "x\x1b[Dy", {'x', kExtendedKey, 'y'}},
  };
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // One keyboard serves all cases, so a byte left over from one shows up as a wrong key in the
  // next.
  TerminalKeyboard keyboard(pty.slave());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pty.Type(c.typed);
    EXPECT_EQ(ReadKeys(keyboard), c.keys);
  }
  EXPECT_EQ(keyboard.ReadKey(), -1);
}

TEST(TerminalKeyboardTest, CtrlSIsAKeyAndNeverHoldsTheOutputBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave());
  pty.Type("\x13");  // Ctrl-S: with flow control on, the terminal would stop all output
  EXPECT_EQ(ReadKeys(keyboard), std::vector<int>{0x13});
  EXPECT_TRUE(pty.OutputArrives("x", 2000)) << "a stopped terminal blocks the dealer's writes";
}

TEST(TerminalKeyboardTest, WithoutATerminalThereAreNoKeys) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The waiting byte makes the pipe readable, so only the isatty check in the constructor can keep
  // the key out.
  ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
  {
    TerminalKeyboard keyboard(fds[0]);
    EXPECT_FALSE(keyboard.raw());
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_EQ(keyboard.ReadKey(), -1);
    EXPECT_EQ(keyboard.WakeHandle(), -1);
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(TerminalKeyboardTest, NoKeyComesAfterTheTerminalHasGone) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TerminalKeyboard keyboard(pty.slave());
  pty.CloseMaster();
  // The hang-up is noticed only on use: KeyWaiting drops the descriptor when poll reports no data,
  // otherwise ReadKey meets the end or error and drops it. The bound stops the loop if neither
  // happens.
  for (int i = 0; i < 3 && keyboard.WakeHandle() >= 0; ++i)
    if (keyboard.KeyWaiting()) keyboard.ReadKey();
  EXPECT_EQ(keyboard.WakeHandle(), -1) << "a waiter must not watch a hung-up terminal";
  EXPECT_FALSE(keyboard.KeyWaiting());
}

// Runs `end` in a child that holds the terminal in raw mode; returns the child's wait status.
int StatusOfChildThatEnds(const PseudoTerminal& pty, const std::function<void()>& end) {
  pid_t child = fork();
  if (child == 0) {
    // Keeps the child's fatal report out of the test output; the zero core limit below does the
    // same for dumps from SIGQUIT or SIGABRT.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    TerminalKeyboard keyboard(pty.slave());
    if (!keyboard.raw()) _exit(100);
    end();
    // _exit skips the keyboard's destructor, so a restored mode can only be the work of the hooks.
    // Status 100 means raw mode was never reached, 101 that `end` returned.
    _exit(101);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(TerminalKeyboardTest, AFatalErrorGivesTheTerminalBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  int status = StatusOfChildThatEnds(pty, [] { ExitWithReport(FatalError{5, "open", "X"}); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_TRUE(pty.Canonical());
  EXPECT_TRUE(pty.Echoes());
}

TEST(TerminalKeyboardTest, AnAbruptSignalGivesTheTerminalBack) {
  // Signals whose default action ends the process, other than the stop signals.
  for (int signal_number : {SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGXCPU}) {
    SCOPED_TRACE(strsignal(signal_number));
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    int status = StatusOfChildThatEnds(pty, [signal_number] {
      // Installed in the child, so the test process keeps its own signal actions, and after the
      // keyboard has registered its exit hook.
      InstallAbruptEndHandlers();
      raise(signal_number);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number) << "the signal still ends the process";
    EXPECT_TRUE(pty.Canonical());
    EXPECT_TRUE(pty.Echoes());
  }
}

}  // namespace
}  // namespace platform
