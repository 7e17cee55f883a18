// The terminal services on Windows. A console that takes virtual-terminal sequences (Windows 10
// and later) is a terminal: the renderer's ANSI output and UTF-8 glyphs go to it as they are. A
// console that does not, a file or a pipe gets plain lines (output_windows.cpp writes them).
#include <io.h>

#include <atomic>

#include "platform/fatal.h"
#include "platform/terminal.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

std::atomic<bool> restore_armed{false};
std::atomic<bool> restore_registered{false};
std::atomic<bool> resumed{false};

// The console's own output mode and code page, given back when the dealer lets it go.
std::atomic<HANDLE> changed_console{INVALID_HANDLE_VALUE};
DWORD saved_mode = 0;
UINT saved_code_page = 0;

HANDLE HandleOfFd(int fd) {
  const intptr_t os_handle = _get_osfhandle(fd);
  return os_handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(os_handle);
}

// The leave sequence, straight to standard output: short, and a console that takes no output
// (its owner is selecting text) would only hold up an end that is under way anyway.
void WriteLeave() {
  HANDLE out = HandleOfFd(1);
  const std::string_view leave = TerminalRenderer::Leave();
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE)
    WriteFile(out, leave.data(), static_cast<DWORD>(leave.size()), &written, nullptr);
}

void RestoreConsoleMode() {
  HANDLE console = changed_console.exchange(INVALID_HANDLE_VALUE);
  if (console == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(console, saved_mode);
  if (saved_code_page != 0) SetConsoleOutputCP(saved_code_page);
}

void RestoreTerminalHook() {
  if (restore_armed.exchange(false)) WriteLeave();
  RestoreConsoleMode();
}

// Windows never stops the process under the operator's hands (there is no Ctrl-Z job control), so
// nothing runs these but a caller of RunSuspendHooks and RunResumeHooks; they do what they do on
// POSIX all the same.
void SuspendTerminalHook() {
  if (restore_armed.load()) WriteLeave();
}
void ResumeTerminalHook() {
  if (restore_armed.load()) resumed.store(true);
}

void RegisterHooks() {
  if (restore_registered.exchange(true)) return;
  AddExitHook(&RestoreTerminalHook);
  AddSuspendHooks(&SuspendTerminalHook, &ResumeTerminalHook);
}

}  // namespace

// A console counts once it takes virtual-terminal sequences and UTF-8; asking switches both on
// (they go back to what they were when the restore hook runs or the process ends).
PlainText PlainTextOfLocale() {
  return PlainText::kAscii;
}

bool IsTerminal(int fd) {
  HANDLE out = HandleOfFd(fd);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 && GetConsoleOutputCP() == CP_UTF8)
    return true;
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                       DISABLE_NEWLINE_AUTO_RETURN;
  if (SetConsoleMode(out, wanted) == 0) return false;  // an older console: plain lines
  HANDLE expected = INVALID_HANDLE_VALUE;
  if (changed_console.compare_exchange_strong(expected, out)) {
    saved_mode = mode;
    saved_code_page = GetConsoleOutputCP();
  }
  SetConsoleOutputCP(CP_UTF8);
  RegisterHooks();
  return true;
}

TerminalSize QueryTerminalSize(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOfFd(fd), &info) == 0) return TerminalSize{};
  return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1,
                      info.srWindow.Bottom - info.srWindow.Top + 1};
}

void ArmTerminalRestore() {
  RegisterHooks();
  restore_armed.store(true);
}

void DisarmTerminalRestore() {
  restore_armed.store(false);
  RestoreConsoleMode();
}

bool TakeTerminalResumed() {
  return resumed.exchange(false);
}

}  // namespace platform
