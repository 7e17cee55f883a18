/*
 * Turns terminal bytes into edits of one line and draws the result. Feed sorts the bytes with a
 * small state machine: plain bytes go to Key, finished escape sequences to Sequence, and both come
 * down to the same few edits, which note in the Result what changed. The state outlives a call, so
 * a sequence may be split between reads; WaitLimit tells the caller when to call Feed with no
 * bytes so that a waiting ESC can lapse. Positions in the line are byte offsets, while Draw counts
 * in characters and converts where it cuts.
 */
#include "line_editor.h"

#include <algorithm>
#include <utility>

namespace kav {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In C3 AB, 0xAB & 0xC0 is 0x80, so it continues
// a character; 0xC3 gives 0xC0 and starts one.
bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The characters (not bytes) of UTF-8 text.
size_t Columns(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

// The byte offset of character `n` of `text` (its size when there are fewer).
size_t OffsetOf(std::string_view text, size_t n) {
  // The n-- is reached at character starts only. For C3 AB 'b' and n = 1: offset 0 takes n to 0,
  // offset 1 is skipped as a continuation, and offset 2 stops the loop.
  size_t at = 0;
  for (; at < text.size(); ++at) {
    if (!Continuation(text[at]) && n-- == 0) break;
  }
  return at;
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

LineEditor::Result LineEditor::Feed(std::string_view bytes, int64_t now_ms) {
  Result result;
  // The time is counted from the ESC, not from the latest byte, and is checked once per call
  // because the bytes of one call share now_ms. An ESC at 0 is still waiting at 50 and is dropped
  // at 51.
  if (escape_ != Escape::kNone && now_ms - escape_at_ > kEscapeWaitMs) {
    escape_ = Escape::kNone;  // a lone ESC, or a sequence cut short: nothing more belongs to it
  }
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    switch (escape_) {
      case Escape::kNone:
        if (c == 27) {
          escape_ = Escape::kStarted;
          escape_at_ = now_ms;
        } else {
          Key(c, result);
        }
        continue;
      case Escape::kStarted:
        if (c == '[' || c == 'O') {
          escape_ = c == '[' ? Escape::kCsi : Escape::kSs3;
          parameters_.clear();
          continue;
        }
        // No sequence after all: the ESC is forgotten and this byte counts as a key, so Alt with a
        // letter types the letter.
        escape_ = Escape::kNone;
        if (c == 27) {  // ESC ESC: the first was a lone one
          escape_ = Escape::kStarted;
          escape_at_ = now_ms;
        } else {
          Key(c, result);
        }
        continue;
      case Escape::kCsi:
        // Collected until a final byte comes: ESC [ 1 ; 5 D leaves "1;5" here and then calls
        // Sequence with 'D'.
        if (c >= 0x20 && c <= 0x3F) {  // parameters and intermediates
          parameters_ += static_cast<char>(c);
          continue;
        }
        escape_ = Escape::kNone;
        if (c >= 0x40 && c <= 0x7E) {
          Sequence(static_cast<char>(c), result);
        } else {
          Key(c, result);  // not a sequence after all
        }
        continue;
      case Escape::kSs3:
        escape_ = Escape::kNone;
        if (c >= 0x40 && c <= 0x7E) {
          parameters_.clear();
          Sequence(static_cast<char>(c), result);
        } else {
          Key(c, result);
        }
        continue;
    }
  }
  return result;
}

int LineEditor::WaitLimit(int64_t now_ms) const {
  if (escape_ == Escape::kNone) return -1;
  // The + 1 matches Feed, which drops an ESC only after more than kEscapeWaitMs; waking at exactly
  // 50 ms would find it still waiting. The clamp gives 0 when the time is already over.
  return static_cast<int>(
      std::clamp<int64_t>(escape_at_ + kEscapeWaitMs + 1 - now_ms, 0, kEscapeWaitMs + 1));
}

void LineEditor::Key(unsigned char c, Result& result) {
  // Updated for each byte that gets here, so only a '\n' directly after '\r' is swallowed. Being a
  // member, after_cr_ also joins a pair split between two calls of Feed.
  const bool cr_before = std::exchange(after_cr_, c == '\r');
  if (c == '\n' && cr_before) return;
  switch (c) {
    case '\r':
    case '\n':
      Commit(result);
      return;
    case 1:  // Ctrl-A
      // Control keys borrow the final bytes of the matching arrow and Home/End sequences. Those
      // cases do not read parameters_, so leftovers from an earlier sequence do no harm.
      Sequence('H', result);
      return;
    case 2:  // Ctrl-B
      Sequence('D', result);
      return;
    case 3:  // Ctrl-C
      // The line stays as it is, and bytes behind the Ctrl-C in the same call are still handled.
      result.ended = true;
      return;
    case 4:  // Ctrl-D
      if (line_.empty()) {
        result.ended = true;
      } else {
        // At the end of a line that is not empty this erases nothing and does not end the input.
        EraseTo(cursor_, Next(cursor_), result);
      }
      return;
    case 5:  // Ctrl-E
      Sequence('F', result);
      return;
    case 6:  // Ctrl-F
      Sequence('C', result);
      return;
    case 8:
    case 127:  // Backspace
      EraseTo(Previous(cursor_), cursor_, result);
      return;
    case 11:  // Ctrl-K
      EraseTo(cursor_, line_.size(), result);
      return;
    case 14:  // Ctrl-N
      Recall(false, result);
      return;
    case 16:  // Ctrl-P
      Recall(true, result);
      return;
    case 21:  // Ctrl-U
      EraseTo(0, cursor_, result);
      return;
    case 23: {  // Ctrl-W
      // First back over blanks, then over the word: in "/bj hit  " with the cursor at 9, from goes
      // to 7 and then to 4, which leaves "/bj ".
      size_t from = cursor_;
      while (from > 0 && Blank(line_[from - 1])) --from;
      while (from > 0 && !Blank(line_[from - 1])) --from;
      EraseTo(from, cursor_, result);
      return;
    }
    default:
      // UTF-8 characters arrive here one byte at a time; Insert moves the cursor past each, which
      // keeps them together. Other control bytes, Tab among them, are dropped.
      if (c >= 32 && c != 127) Insert(static_cast<char>(c), result);
      return;
  }
}

void LineEditor::Sequence(char final_byte, Result& result) {
  // Kept to report a change only when a move really moved: Left at the start needs no redraw.
  // Recall and EraseTo report their own changes.
  const size_t before = cursor_;
  switch (final_byte) {
    case 'A':
      Recall(true, result);
      return;
    case 'B':
      Recall(false, result);
      return;
    case 'C':
      cursor_ = Next(cursor_);
      break;
    case 'D':
      cursor_ = Previous(cursor_);
      break;
    case 'H':
      cursor_ = 0;
      break;
    case 'F':
      cursor_ = line_.size();
      break;
    case '~':  // ESC [ n ~: 1 and 7 Home, 4 and 8 End, 3 Delete
      if (parameters_ == "1" || parameters_ == "7") cursor_ = 0;
      if (parameters_ == "4" || parameters_ == "8") cursor_ = line_.size();
      if (parameters_ == "3") EraseTo(cursor_, Next(cursor_), result);
      break;
    default:
      break;  // a key the line has no use for
  }
  result.changed = result.changed || cursor_ != before;
}

void LineEditor::Commit(Result& result) {
  result.lines.push_back(line_);
  // Blank lines are handed to the caller but not remembered, and neither is a repeat of the newest
  // entry.
  if (line_.find_first_not_of(" \t") != std::string::npos &&
      (history_.empty() || history_.back() != line_)) {
    history_.push_back(line_);
    if (history_.size() > kHistoryLength) history_.erase(history_.begin());
  }
  // Has to follow the push and the trimming, since the value history_.size() is what marks the
  // line being written.
  recalled_ = history_.size();
  draft_.clear();
  line_.clear();
  cursor_ = 0;
  scroll_ = 0;
  result.changed = true;
}

void LineEditor::Recall(bool older, Result& result) {
  if (older ? recalled_ == 0 : recalled_ >= history_.size()) return;
  // Saved only on leaving the line being written. Edits to a recalled line are made on a copy: the
  // history entry stays as it was, and moving on discards them.
  if (recalled_ == history_.size()) draft_ = line_;
  if (older) {
    --recalled_;
  } else {
    ++recalled_;
  }
  line_ = recalled_ == history_.size() ? draft_ : history_[recalled_];
  cursor_ = line_.size();
  result.changed = true;
}

void LineEditor::Insert(char c, Result& result) {
  if (line_.size() >= kLongestLine) return;
  line_.insert(line_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  ++cursor_;
  result.changed = true;
}

void LineEditor::EraseTo(size_t from, size_t to, Result& result) {
  // Covers the keys with nothing to erase, such as Backspace at the start, where both offsets are
  // 0.
  if (from >= to) return;
  line_.erase(from, to - from);
  cursor_ = from;
  result.changed = true;
}

size_t LineEditor::Previous(size_t at) const {
  if (at == 0) return 0;
  // Steps back over continuation bytes to the start of a character: in "Zo" C3 AB, from 4 past 3
  // to 2.
  do {
    --at;
  } while (at > 0 && Continuation(line_[at]));
  return at;
}

size_t LineEditor::Next(size_t at) const {
  if (at >= line_.size()) return line_.size();
  do {
    ++at;
  } while (at < line_.size() && Continuation(line_[at]));
  return at;
}

std::string LineEditor::Draw(std::string_view prompt, int width) {
  // The last column stays free, so that a cursor after the last character never wraps the row.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : SIZE_MAX;
  if (Columns(prompt) > room / 2) prompt = "> ";
  const size_t prompt_columns = Columns(prompt);
  // The min keeps the subtraction from wrapping when the row is narrower than "> ".
  const size_t text_room = room == SIZE_MAX ? SIZE_MAX : room - std::min(room, prompt_columns);
  const size_t at = Columns(std::string_view(line_).substr(0, cursor_));
  const size_t total = Columns(line_);
  // The shown part moves only as far as it must to keep the cursor in sight.
  if (total < text_room) scroll_ = 0;
  if (at < scroll_) scroll_ = at;
  // With width 15 and "Ann> ", room is 14 and text_room 9. A cursor after 12 characters gives
  // scroll_ = 12 - 9 + 1 = 4: eight characters show and the ninth place is the cursor's. The
  // SIZE_MAX test keeps the sum from overflowing.
  if (text_room != SIZE_MAX && at >= scroll_ + text_room) scroll_ = at - text_room + 1;
  const size_t first = OffsetOf(line_, scroll_);
  const size_t end = text_room == SIZE_MAX ? line_.size() : OffsetOf(line_, scroll_ + text_room);
  std::string out = "\r";
  out.append(prompt);
  out.append(line_, first, end - first);
  // Clears what a longer earlier drawing left to the right, then goes back to the first column to
  // count from there.
  out += "\033[K\r";
  const size_t column = prompt_columns + at - scroll_;
  // Left out for 0, because terminals take a count of 0 as 1 and would move the cursor.
  if (column > 0) out += "\033[" + std::to_string(column) + "C";
  return out;
}

}  // namespace kav
