// A model of the 80 x 25 colour text screen: what each cell shows, the output window, the cursor
// and the current attribute. Plain data; nothing here writes anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// The attribute byte: bits 0-3 foreground colour, bits 4-6 background colour, bit 7 blinking.
constexpr uint8_t MakeAttribute(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F));
}

// One cell: a code page 437 character and its attribute.
struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The output window in screen coordinates, 1-based and inclusive.
struct Window {
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  friend bool operator==(const Window&, const Window&) = default;
};

class Screen {
 public:
  // A cleared screen: blanks in attribute 7, the whole screen as window, cursor upper left.
  Screen();

  // The cell at a screen column and row (1-based). Out of range gives a blank cell.
  Cell cell(int column, int row) const;
  // The characters of a screen row from `from` to `to` (inclusive), as bytes.
  std::string RowText(int row, int from = 1, int to = kScreenColumns) const;

  // Makes the rectangle the output window (screen coordinates). A rectangle that is empty or
  // does not lie on the screen is ignored. The cursor moves to the window's upper left corner.
  void SetWindow(int left, int top, int right, int bottom);
  const Window& window() const { return window_; }

  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  uint8_t attribute() const { return attribute_; }

  // The cursor relative to the window (1-based), and in screen coordinates.
  int WhereX() const { return cursor_column_ - window_.left + 1; }
  int WhereY() const { return cursor_row_ - window_.top + 1; }
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  // Moves the cursor to column x, row y of the window; a position outside the window is ignored.
  void GoToXY(int x, int y);

  // Writes one character in the current attribute at the cursor and moves the cursor on. After
  // the window's last column the cursor goes to the start of the next row; past the window's
  // last row the window scrolls up by one row and the new last row is cleared. Every byte is a
  // character here, control bytes included.
  void Put(uint8_t character);
  void Write(std::string_view text);
  // Moves the cursor to the start of the next window row, scrolling when it is on the last row.
  void NewLine();
  // Writes the text, then a line end. Every byte of the text is a character, CR and LF
  // included. A line that ends at the window's right edge takes its rows and no empty one after
  // them: its last character has moved the cursor on to the next row already.
  void WriteLine(std::string_view text);

  // Blanks the whole window in the current attribute; the cursor goes to its upper left corner.
  void ClearWindow();
  // Blanks from the cursor to the window's right edge in the current attribute; the cursor stays.
  void ClearToEndOfLine();

  // Direct access to the cells, as the colour text buffer allows: no cursor, no window.
  // Positions off the screen are ignored.
  void PutCell(int column, int row, Cell cell);
  void PutAttribute(int column, int row, uint8_t attribute);

  // Counts every change of a cell; a renderer may skip work when it has not moved.
  uint64_t generation() const { return generation_; }

 private:
  Cell& at(int column, int row) { return cells_[Index(column, row)]; }
  static size_t Index(int column, int row) {
    return static_cast<size_t>((row - 1) * kScreenColumns + (column - 1));
  }
  void ScrollWindowUp();
  void ClearRow(int row, int from, int to);

  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  Window window_{};
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  uint8_t attribute_ = 7;
  uint64_t generation_ = 0;
};

}  // namespace platform
