/*
 * Turns the screen model and code page 437 text into bytes for a terminal or a plain log; the
 * functions return text and write nothing themselves. The renderer remembers the cells it last
 * sent, with the terminal size and the choice of rows they were sent for. Frame compares the
 * screen with that memory and returns only the differences, so its output must reach the terminal
 * in order and in full. Enter comes before the first frame and makes the next one complete.
 */
#include "platform/terminal.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// Code page 437 glyphs in UTF-8, by byte.
constexpr std::array<std::string_view, 256> kCp437 = {
    " ", "☺", "☻",  "♥",      "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",      "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",      "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",      "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",      "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "Ç",  "ü",      "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
    "É", "æ", "Æ",  "ô",      "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
    "ó", "ú", "ñ",  "Ñ",      "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",      "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",      "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",      "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
    "Ω", "δ", "∞",  "φ",      "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
    "ⁿ", "²", "■",  "\u00a0",
};

// DOS colour order -> ANSI colour order, for the eight base colours.
constexpr std::array<int, 8> kDosToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// Resets the colours, turns automatic wrap and the cursor back on, then returns to the main
// screen: the reverse of what Enter switches.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The sequence takes the row before the column, both counted from 1.
void AppendCursorMove(std::string& out, int column, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

int AnsiColour(int dos_colour) {
  int colour = dos_colour & 0x0F;
  // The low three bits are reordered and the bright bit is kept: 9 gives 4 + 8 = 12.
  return kDosToAnsi[static_cast<size_t>(colour & 0x07)] + (colour & 0x08);
}

std::string AttributeSgr(uint8_t attribute) {
  int foreground = AnsiColour(attribute & 0x0F);
  int background = AnsiColour((attribute >> 4) & 0x07);
  // The leading 0 resets everything first, so blinking from an earlier attribute does not linger.
  // Attribute 0x1E gives foreground 11 and background 4, hence "0;93;44".
  std::string sgr = "\x1b[0;";
  sgr += std::to_string(foreground < 8 ? 30 + foreground : 90 + foreground - 8);
  sgr += ';';
  sgr += std::to_string(40 + background);
  if ((attribute & 0x80) != 0) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string_view Cp437ToUtf8(uint8_t byte) {
  return kCp437[byte];
}

std::string LineForTerminal(std::string_view line) {
  std::string out;
  // Control bytes come out as glyphs too: byte 27 becomes an arrow and does not start an escape
  // sequence.
  for (char c : line) out += Cp437ToUtf8(static_cast<uint8_t>(c));
  return out;
}

std::string LineForPlainOutput(std::string_view line, PlainText text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : line) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 32 && byte < 127) {
      out.push_back(c);
    } else if (byte >= 128 && text == PlainText::kUtf8) {
      out += Cp437ToUtf8(byte);
    } else {
      // Control bytes, 127 and, unless UTF-8 is chosen, the upper half are written as hex: byte 27
      // becomes \x1b.
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string TerminalRenderer::Enter() {
  valid_ = false;
  return "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
}

std::string_view TerminalRenderer::Leave() {
  // The length leaves out the literal's closing zero byte.
  return std::string_view(kLeaveSequence, sizeof kLeaveSequence - 1);
}

std::string TerminalRenderer::Frame(const Screen& screen, TerminalSize size,
                                    const std::vector<int>& rows) {
  std::vector<int> shown = rows;
  if (shown.empty()) {
    for (int row = 1; row <= kScreenRows; ++row) shown.push_back(row);
  }
  // Rows beyond the terminal's height are dropped from the end; a negative height counts as 0.
  if (shown.size() > static_cast<size_t>(std::max(size.rows, 0))) {
    shown.resize(static_cast<size_t>(std::max(size.rows, 0)));
  }
  std::string out;
  // While valid_ is down every cell is sent but no clearing is added, as Enter's own sequence
  // clears the screen.
  bool full = !valid_ || size != last_size_ || shown != last_rows_;
  // A new size or a new choice of rows: nothing on the terminal is known.
  if (full && valid_) out += "\x1b[0m\x1b[2J";
  int columns = size.columns < kScreenColumns ? size.columns : kScreenColumns;
  int at_column = 0;  // where the terminal's cursor stands; 0 when not known
  int at_row = 0;
  int current_attribute = -1;  // what the terminal's colours are set to; -1 when not known
  for (int row = 1; row <= static_cast<int>(shown.size()); ++row) {
    const int screen_row = shown[static_cast<size_t>(row - 1)];
    for (int column = 1; column <= columns; ++column) {
      Cell cell = screen.cell(column, screen_row);
      // The memory is indexed by screen row, while the cursor moves use the terminal row. With
      // rows {5, 9}, screen row 9 is drawn on terminal row 2.
      size_t index = static_cast<size_t>((screen_row - 1) * kScreenColumns + (column - 1));
      if (!full && last_[index] == cell) continue;
      last_[index] = cell;
      // Neighbouring changed cells need no move, since printing a character has already advanced
      // the cursor.
      if (column != at_column || row != at_row) AppendCursorMove(out, column, row);
      if (cell.attribute != current_attribute) {
        out += AttributeSgr(cell.attribute);
        current_attribute = cell.attribute;
      }
      out += Cp437ToUtf8(cell.character);
      // Without automatic wrap the cursor stays on the terminal's last column.
      at_column = column < size.columns ? column + 1 : 0;
      at_row = row;
    }
  }
  valid_ = true;
  // Cells outside this size and choice of rows may be stale in last_; a change of either forces a
  // full frame, so they are not compared.
  last_size_ = size;
  last_rows_ = std::move(shown);
  return out;
}

}  // namespace platform
