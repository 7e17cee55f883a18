// The terminal services on POSIX: writing to a descriptor, asking a terminal's size, and giving
// the terminal back on an abrupt end or a stop.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fatal.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// Leave() only points at a fixed string, so the hooks may call it from a signal handler.
void WriteLeave() {
  const std::string_view leave = TerminalRenderer::Leave();
  ssize_t ignored = write(STDOUT_FILENO, leave.data(), leave.size());
  static_cast<void>(ignored);
}

std::atomic<bool> restore_armed{false};
std::atomic<bool> restore_registered{false};

std::atomic<bool> resumed{false};

void RestoreTerminalHook() {
  if (!restore_armed.exchange(false)) return;
  WriteLeave();
}

// Ctrl-Z: the shell gets its screen back while the dealer is stopped; the screen is taken over
// and drawn whole again at the first refresh after it goes on.
void SuspendTerminalHook() {
  if (!restore_armed.load()) return;
  WriteLeave();
}
void ResumeTerminalHook() {
  if (restore_armed.load()) resumed.store(true);
}

}  // namespace

ByteSink FdSink(int fd) {
  return [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t written = write(fd, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<size_t>(written));
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 1000) <= 0) return;  // a terminal that takes nothing for 1 s
      } else {
        return;
      }
    }
  };
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

TerminalSize QueryTerminalSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return TerminalSize{};
  return TerminalSize{size.ws_col, size.ws_row};
}

void ArmTerminalRestore() {
  if (!restore_registered.exchange(true)) {
    AddExitHook(&RestoreTerminalHook);
    AddSuspendHooks(&SuspendTerminalHook, &ResumeTerminalHook);
  }
  restore_armed.store(true);
}

bool TakeTerminalResumed() { return resumed.exchange(false); }

void DisarmTerminalRestore() { restore_armed.store(false); }

}  // namespace platform
