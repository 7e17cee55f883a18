// The terminal services on POSIX: whether an output is a terminal, its size, and giving the
// terminal back on an abrupt end or a stop.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/fatal.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// Writes the leave sequence unless the terminal takes nothing now: a stalled terminal must not
// hold up the end of the process. The sequence is short, so a terminal with room takes it whole.
// Leave() only points at a fixed string, so the hooks may call it from a signal handler.
void WriteLeave() {
  pollfd ready{STDOUT_FILENO, POLLOUT, 0};
  if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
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

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

PlainText PlainTextOfLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The codeset follows the '.' of language_territory.codeset@modifier; "C.UTF-8",
    // "en_GB.utf8" and "de_DE.UTF-8@euro" all name UTF-8.
    std::string codeset(value);
    codeset = codeset.substr(0, codeset.find('@'));
    const size_t dot = codeset.find('.');
    if (dot == std::string::npos) return PlainText::kAscii;
    codeset.erase(0, dot + 1);
    std::erase(codeset, '-');
    for (char& c : codeset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return codeset == "utf8" ? PlainText::kUtf8 : PlainText::kAscii;
  }
  return PlainText::kAscii;
}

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

bool TakeTerminalResumed() {
  return resumed.exchange(false);
}

void DisarmTerminalRestore() {
  restore_armed.store(false);
}

}  // namespace platform
