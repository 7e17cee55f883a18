#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fatal.h"
#include "platform/keyboard.h"

namespace platform {
namespace {

// The terminal mode to give back on an abrupt end. Written before `saved_armed` is set, read only
// by the exit hook, which must stay async-signal-safe (tcsetattr is).
termios saved_mode{};
termios raw_mode{};
std::atomic<int> saved_fd{-1};
std::atomic<bool> hook_registered{false};

void RestoreSavedMode() {
  int fd = saved_fd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_mode);
}

// While the process is stopped (Ctrl-Z) the shell gets the terminal in its own mode; raw mode
// comes back when it goes on. The terminal stays ours throughout (saved_fd is kept).
void SuspendRawMode() {
  int fd = saved_fd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_mode);
}
void ResumeRawMode() {
  int fd = saved_fd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &raw_mode);
}

// Longest escape sequence that is read as one key; the rest would be read as keys.
constexpr int kLongestSequence = 32;

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) {
  if (fd < 0 || isatty(fd) != 1) return;
  fd_ = fd;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  if (saved_fd.load() >= 0) return;  // another keyboard holds the terminal in raw mode
  saved_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // No output flow control: a Ctrl-S would stop the terminal, and the dealer's next write to it
  // would block the whole table (ESC included) until a Ctrl-Q.
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  raw_mode = mode;
  if (!hook_registered.exchange(true)) {
    AddExitHook(RestoreSavedMode);
    AddSuspendHooks(SuspendRawMode, ResumeRawMode);
  }
  saved_fd.store(fd);
  if (tcsetattr(fd, TCSANOW, &mode) == 0) {
    raw_ = true;
  } else {
    saved_fd.store(-1);
  }
}

TerminalKeyboard::~TerminalKeyboard() {
  Restore();
}

void TerminalKeyboard::Restore() {
  if (!raw_) return;
  raw_ = false;
  RestoreSavedMode();
}

bool TerminalKeyboard::KeyWaiting() {
  if (pending_ >= 0) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) return false;
  if ((p.revents & POLLIN) != 0) return true;
  fd_ = -1;  // hang-up or error without data: the terminal has gone
  return false;
}

int TerminalKeyboard::ReadByte(std::chrono::milliseconds wait) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = read(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return byte;
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fd_ = -1;
  return -1;
}

int TerminalKeyboard::ReadKey() {
  if (pending_ >= 0) {
    int key = pending_;
    pending_ = -1;
    return key;
  }
  if (!KeyWaiting()) return -1;
  int key = ReadByte(std::chrono::milliseconds(0));
  if (key != kEscapeKey) return key;

  int next = ReadByte(kEscapeSequenceWait);
  if (next < 0) return kEscapeKey;
  if (next == kEscapeKey) {
    pending_ = next;
    return kEscapeKey;
  }
  if (next == '[') {
    // Parameter and intermediate bytes (0x20 to 0x3F), then one final byte (0x40 to 0x7E).
    for (int i = 0; i < kLongestSequence; ++i) {
      int byte = ReadByte(kEscapeSequenceWait);
      if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) break;
    }
  } else if (next == 'O') {
    ReadByte(kEscapeSequenceWait);
  }
  return kExtendedKey;
}

std::unique_ptr<Keyboard> OpenLocalKeyboard() {
  return std::make_unique<TerminalKeyboard>(STDIN_FILENO);
}

}  // namespace platform
