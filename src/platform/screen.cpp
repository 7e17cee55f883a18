/*
 * Keeps a text screen as a grid of character and attribute cells, with a window that bounds the
 * cursor, wrapping, scrolling and clearing. Write and WriteLine feed Put, which calls NewLine past
 * the right edge, and NewLine scrolls when the cursor is on the window's bottom row. Changes to
 * cells raise generation_; moving the cursor or setting the window alone does not.
 */
#include "platform/screen.h"

namespace platform {
namespace {

bool OnScreen(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
}

}  // namespace

Screen::Screen() = default;

Cell Screen::cell(int column, int row) const {
  if (!OnScreen(column, row)) return Cell{};
  return cells_[Index(column, row)];
}

// Columns off the screen add a default cell's character, so the text keeps its full length of to -
// from + 1.
std::string Screen::RowText(int row, int from, int to) const {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text.push_back(static_cast<char>(cell(column, row).character));
  }
  return text;
}

void Screen::SetWindow(int left, int top, int right, int bottom) {
  // A rejected rectangle leaves window and cursor as they were. Put has no OnScreen check of its
  // own and relies on this.
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows) return;
  if (left > right || top > bottom) return;
  window_ = Window{left, top, right, bottom};
  cursor_column_ = left;
  cursor_row_ = top;
}

void Screen::GoToXY(int x, int y) {
  if (x < 1 || y < 1 || x > window_.width() || y > window_.height()) return;
  // Coordinates are 1-based within the window: with left at 10, x = 1 is screen column 10.
  cursor_column_ = window_.left + x - 1;
  cursor_row_ = window_.top + y - 1;
}

void Screen::Put(uint8_t character) {
  at(cursor_column_, cursor_row_) = Cell{character, attribute_};
  ++generation_;
  // Wraps as soon as the last column is filled, so a character in the bottom right cell scrolls
  // the window at once.
  if (++cursor_column_ > window_.right) NewLine();
}

void Screen::Write(std::string_view text) {
  for (char c : text) Put(static_cast<uint8_t>(c));
}

void Screen::NewLine() {
  cursor_column_ = window_.left;
  if (cursor_row_ < window_.bottom) {
    ++cursor_row_;
  } else {
    ScrollWindowUp();
  }
}

void Screen::WriteLine(std::string_view text) {
  Write(text);
  // A text that ended at the window's right edge has moved the cursor on to the next row.
  if (text.empty() || cursor_column_ != window_.left) NewLine();
}

void Screen::ClearWindow() {
  for (int row = window_.top; row <= window_.bottom; ++row) {
    ClearRow(row, window_.left, window_.right);
  }
  cursor_column_ = window_.left;
  cursor_row_ = window_.top;
}

void Screen::ClearToEndOfLine() {
  ClearRow(cursor_row_, cursor_column_, window_.right);
}

void Screen::PutCell(int column, int row, Cell new_cell) {
  if (!OnScreen(column, row)) return;
  at(column, row) = new_cell;
  ++generation_;
}

void Screen::PutAttribute(int column, int row, uint8_t new_attribute) {
  if (!OnScreen(column, row)) return;
  at(column, row).attribute = new_attribute;
  ++generation_;
}

void Screen::ScrollWindowUp() {
  // Going from the top down reads each row before it is overwritten. A one-row window skips the
  // loop and is just cleared.
  for (int row = window_.top; row < window_.bottom; ++row) {
    for (int column = window_.left; column <= window_.right; ++column) {
      at(column, row) = at(column, row + 1);
    }
  }
  ClearRow(window_.bottom, window_.left, window_.right);
}

void Screen::ClearRow(int row, int from, int to) {
  for (int column = from; column <= to; ++column) at(column, row) = Cell{' ', attribute_};
  ++generation_;
}

}  // namespace platform
