// The chat's input line: the bytes a terminal sends for keys, turned into edits of one line and a
// history of the lines sent. No input or output of its own: the caller reads the keys, hands them
// over with the time they came, and writes what Draw gives.
//
// Keys: printable characters (UTF-8) go in at the cursor; Left, Right, Home, End (also Ctrl-B,
// Ctrl-F, Ctrl-A, Ctrl-E) move it; Backspace and Delete remove a character, Ctrl-U everything
// before the cursor, Ctrl-K everything after it, Ctrl-W the word before it; Up and Down (Ctrl-P,
// Ctrl-N) go through the history; Enter ends the line; Ctrl-C, and Ctrl-D on an empty line, end
// the input (Ctrl-D elsewhere is Delete).
//
// ESC: a terminal sends an arrow key as ESC and two or more bytes at once, a lone ESC as that one
// byte. So an ESC starts a sequence only when '[' or 'O' comes right behind it, within
// kEscapeWaitMs; a byte that comes later, or any other byte, is a key of its own, and the ESC
// does nothing. A sequence that stops short of its end is dropped in the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

class LineEditor {
 public:
  static constexpr int kEscapeWaitMs = 50;
  static constexpr size_t kHistoryLength = 100;
  static constexpr size_t kLongestLine = 1024;  // bytes; more are not taken

  struct Result {
    std::vector<std::string> lines;  // the lines that Enter ended, oldest first
    bool ended = false;              // Ctrl-C, or Ctrl-D on an empty line
    bool changed = false;            // the line or the cursor moved: draw it again
  };

  // Takes the bytes that came at `now_ms` (none: only the time has passed, which may end a
  // waiting ESC).
  Result Feed(std::string_view bytes, int64_t now_ms);
  // How long from `now_ms` the caller may wait for more bytes before it calls Feed anyway: -1
  // for as long as it likes, else 0 or more milliseconds (an ESC waits for what follows it).
  int WaitLimit(int64_t now_ms) const;

  const std::string& line() const { return line_; }
  size_t cursor() const { return cursor_; }  // a byte offset into line()

  // What shows the prompt and the line on the terminal's current row, with the cursor in its
  // place: the row is cleared, then as much of the line around the cursor as fits in `width`
  // columns (0: all of it) is written. One column per character. When the prompt takes more
  // than half the row, "> " stands for it.
  std::string Draw(std::string_view prompt, int width);

 private:
  enum class Escape { kNone, kStarted, kCsi, kSs3 };

  void Key(unsigned char c, Result& result);
  void Sequence(char final_byte, Result& result);
  void Commit(Result& result);
  void Recall(bool older, Result& result);
  void Insert(char c, Result& result);
  void EraseTo(size_t from, size_t to, Result& result);
  size_t Previous(size_t at) const;  // the start of the character before `at`
  size_t Next(size_t at) const;      // the start of the character after `at`

  std::string line_;
  size_t cursor_ = 0;
  Escape escape_ = Escape::kNone;
  int64_t escape_at_ = 0;
  std::string parameters_;  // of a CSI sequence
  bool after_cr_ = false;   // "\r\n" is one Enter
  std::vector<std::string> history_;
  size_t recalled_ = 0;  // the history entry shown; history_.size() for the line being written
  std::string draft_;    // the line being written, kept while the history is shown
  size_t scroll_ = 0;    // the first character shown when the line is wider than the row
};

}  // namespace kav
