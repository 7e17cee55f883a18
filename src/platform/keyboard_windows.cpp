// The operator's keyboard on Windows: the console's input, read one key at a time without echo.
// Ctrl-C and Ctrl-Break still go to the stop handler (signals_windows.cpp). A key that gives no
// character (an arrow, a function key) or comes with Alt is kExtendedKey, as on a terminal.
#include <atomic>

#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

// The console's own input mode, given back on every end (exit hooks run on a fatal error and
// from the stop handler's thread, where SetConsoleMode may be called).
std::atomic<HANDLE> saved_input{INVALID_HANDLE_VALUE};
DWORD saved_mode = 0;
std::atomic<bool> hook_registered{false};

void RestoreSavedMode() {
  HANDLE input = saved_input.exchange(INVALID_HANDLE_VALUE);
  if (input != INVALID_HANDLE_VALUE) SetConsoleMode(input, saved_mode);
}

bool IsModifierOnly(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// True for an input record that is a key the keyboard gives: a key going down that is more than
// a modifier. Mouse, focus, menu and size events and key releases are none.
bool IsKeyPress(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
         !IsModifierOnly(record.Event.KeyEvent.wVirtualKeyCode);
}

class ConsoleKeyboard final : public Keyboard {
 public:
  ConsoleKeyboard() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
      return;  // no console: no keys
    }
    input_ = input;
    if (saved_input.load() != INVALID_HANDLE_VALUE) return;  // another keyboard holds it
    saved_mode = mode;
    const DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                  ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT)) |
                      ENABLE_PROCESSED_INPUT;
    if (!hook_registered.exchange(true)) AddExitHook(RestoreSavedMode);
    saved_input.store(input);
    if (SetConsoleMode(input, raw) == 0) saved_input.store(INVALID_HANDLE_VALUE);
  }
  ~ConsoleKeyboard() override {
    if (saved_input.load() == input_) RestoreSavedMode();
  }
  ConsoleKeyboard(const ConsoleKeyboard&) = delete;
  ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;

  bool KeyWaiting() override {
    if (repeats_ > 0) return true;
    if (input_ == INVALID_HANDLE_VALUE) return false;
    for (;;) {
      INPUT_RECORD record{};
      DWORD count = 0;
      if (PeekConsoleInputA(input_, &record, 1, &count) == 0) {
        input_ = INVALID_HANDLE_VALUE;  // the console has gone
        return false;
      }
      if (count == 0) return false;
      if (IsKeyPress(record)) return true;
      ReadConsoleInputA(input_, &record, 1, &count);  // not a key: drop it
    }
  }

  int ReadKey() override {
    if (!KeyWaiting()) return -1;
    if (repeats_ > 0) {
      --repeats_;
      return repeated_;
    }
    INPUT_RECORD record{};
    DWORD count = 0;
    if (ReadConsoleInputA(input_, &record, 1, &count) == 0 || count == 0) return -1;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
    const bool alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const int result = character == 0 || alt ? kExtendedKey : character;
    if (key.wRepeatCount > 1) {
      repeats_ = key.wRepeatCount - 1;
      repeated_ = result;
    }
    return result;
  }

  int WakeHandle() const override {
    return input_ == INVALID_HANDLE_VALUE ? -1 : HandleNumber(input_);
  }

 private:
  HANDLE input_ = INVALID_HANDLE_VALUE;
  int repeats_ = 0;  // more presses of the last key, from one record's repeat count
  int repeated_ = -1;
};

}  // namespace

std::unique_ptr<Keyboard> OpenLocalKeyboard() {
  return std::make_unique<ConsoleKeyboard>();
}

}  // namespace platform
