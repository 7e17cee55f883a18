// The local keyboard: is a key waiting, and read one key.
#pragma once

#include <chrono>
#include <memory>

namespace platform {

inline constexpr int kEscapeKey = 27;
// What ReadKey gives for a key that the terminal sends as an escape sequence (an arrow key, a
// function key) or with an Alt prefix: a key, but never the ESC key.
inline constexpr int kExtendedKey = 0;
// How long after an ESC byte the rest of an escape sequence may take to arrive. A terminal sends
// a sequence in one go, so an ESC with nothing behind it for this long is the ESC key itself.
inline constexpr std::chrono::milliseconds kEscapeSequenceWait{50};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key can be read at once.
  virtual bool KeyWaiting() = 0;
  // Reads one key: its byte (1 to 255), kExtendedKey, or -1 when no key is waiting.
  virtual int ReadKey() = 0;
  // A descriptor that becomes readable when a key arrives, for a waiter to watch; -1 when no
  // key can come (no terminal, or the terminal has gone).
  virtual int WakeHandle() const = 0;
};

// The keyboard of the terminal on `fd`. Without a terminal (not a tty) there are no keys at all.
// On a terminal, the constructor puts it into raw mode: keys arrive one by one, without echo and
// without waiting for Enter, and Ctrl-S is a key, not a stop of the terminal's output; Ctrl-C
// still raises its signal. The terminal's own mode comes back
// when the object is destroyed or Restore is called, and also when the process ends through
// platform::RunExitHooks (a fatal error, a signal). One raw-mode keyboard at a time.
//
// ESC followed within kEscapeSequenceWait by "[" (with parameters and a final byte) or by "O"
// and one byte is one extended key. ESC followed by another byte is an Alt combination, also one
// extended key, except ESC ESC, which reads as ESC and keeps the second ESC as the next key.
// Once the terminal reports an end (hang-up), no key comes any more.
class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd = 0);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool KeyWaiting() override;
  int ReadKey() override;
  int WakeHandle() const override { return fd_; }

  // Gives the terminal its own mode back; the keyboard still reads keys if it has a terminal.
  void Restore();
  bool raw() const { return raw_; }

 private:
  // Reads one byte, waiting at most `wait` for it; -1 when none came or the terminal has gone.
  int ReadByte(std::chrono::milliseconds wait);

  int fd_ = -1;  // -1 without a terminal or after its end
  bool raw_ = false;
  int pending_ = -1;  // a byte read ahead
};

// The operator's keyboard on this system: the terminal or console on standard input, read one key
// at a time without echo while the object lives (on POSIX a TerminalKeyboard on descriptor 0).
// When standard input is no terminal or console, no key ever comes.
std::unique_ptr<Keyboard> OpenLocalKeyboard();

}  // namespace platform
