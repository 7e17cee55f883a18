/*
 * Turns texts with display codes and code page 437 bytes into UTF-8 for a terminal, and converts
 * between the two character sets. Rendering works on one vector of cells: Layout decodes each text
 * into it, Wrap adds the line breaks a width calls for, and RenderTexts writes the cells out with
 * their colours. Display codes leave no cells of their own, only attributes on the cells after
 * them, so Wrap can count cells without knowing about codes. PlainText and the two terminal
 * conversions work on the bytes directly.
 */
#include "host_text.h"

#include <array>
#include <vector>

namespace kav {
namespace {

// Code page 437: the glyphs of the control bytes 0 to 31 and of 127 to 255.
constexpr std::array<const char*, 32> kLowGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
// The index is the byte minus 127, so byte 0x82 (130) is entry 3, "é". FromTerminalText searches
// the same table in reverse, so the order matters both ways.
constexpr std::array<const char*, 129> kHighGlyphs = {
    "⌂", "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê",     "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö",     "Ü", "¢", "£", "¥", "₧", "ƒ", "á",
    "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬",     "½", "¼", "¡", "«", "»", "░", "▒",
    "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗",     "╝", "╜", "╛", "┐", "└", "┴", "┬",
    "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",     "═", "╬", "╧", "╨", "╤", "╥", "╙",
    "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌",     "▐", "▀", "α", "ß", "Γ", "π", "Σ",
    "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε",     "∩", "≡", "±", "≥", "≤", "⌠", "⌡",
    "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

// DOS colour number (0 to 7) to the ANSI colour number.
constexpr std::array<int, 8> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7};

// Tests ASCII letters only, whatever the locale, so a caret before a byte above 127 remains a
// caret.
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Attr {
  int fg = 7;
  int bg = 0;
  bool blink = false;
  bool operator==(const Attr&) const = default;
};

// A background code also sets or clears the blinking, while a foreground code leaves both as they
// were: after "^I^n", "^A" ends the blinking but keeps colour 13. Other letters change nothing.
void ApplyCode(char code, Attr& attr) {
  if (code >= 'a' && code <= 'p') {
    attr.fg = code - 'a';
  } else if (code >= 'A' && code <= 'H') {
    attr.bg = code - 'A';
    attr.blink = false;
  } else if (code >= 'I' && code <= 'P') {
    attr.bg = code - 'I';
    attr.blink = true;
  }
}

std::string Sgr(const Attr& a) {
  // Colours 8 to 15 use the bright range from 90. Light red is 12, so kAnsiOf[4] = 1 gives 91.
  int fg = a.fg < 8 ? 30 + kAnsiOf[static_cast<size_t>(a.fg)]
                    : 90 + kAnsiOf[static_cast<size_t>(a.fg - 8)];
  int bg = 40 + kAnsiOf[static_cast<size_t>(a.bg)];
  // The leading 0 clears what was set before; without it, blinking would run on into a steady
  // colour.
  return "\033[0;" + std::string(a.blink ? "5;" : "") + std::to_string(fg) + ";" +
         std::to_string(bg) + "m";
}

// One shown character or one event. A glyph can take several bytes in UTF-8, which is why widths
// are counted in cells and not in bytes.
struct Cell {
  enum Kind { kGlyph, kBreak, kBell } kind = kGlyph;
  std::string glyph;
  Attr attr;
  bool styled = false;  // a code has been seen: the cell has the attribute, not the default
};

// Appends the cells of one text, which starts in the default colour.
void Layout(std::string_view text, std::vector<Cell>& cells) {
  // Marks where this text begins, so that a backspace cannot remove cells of the text before it.
  const size_t first = cells.size();
  Attr attr;
  bool styled = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '^' && i + 1 < text.size() && IsLetter(text[i + 1])) {
      ApplyCode(text[i + 1], attr);
      styled = true;
      ++i;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      cells.push_back({Cell::kBreak, "", attr, styled});
    } else if (c == 7) {
      cells.push_back({Cell::kBell, "", attr, styled});
    } else if (c == 8) {
      // Looks back past bells to the nearest glyph or break: "a", bell, backspace removes the "a"
      // and keeps the bell. A break ends the search and stays, so lines are not joined.
      for (size_t j = cells.size(); j > first; --j) {
        if (cells[j - 1].kind == Cell::kBell) continue;
        if (cells[j - 1].kind == Cell::kGlyph)
          cells.erase(cells.begin() + static_cast<long>(j - 1));
        break;
      }
    } else if (c == '\t') {
      cells.push_back({Cell::kGlyph, "\t", attr, styled});
    } else {
      cells.push_back({Cell::kGlyph, HostGlyph(static_cast<uint8_t>(c)), attr, styled});
    }
  }
}

bool IsBlank(const Cell& cell) {
  return cell.kind == Cell::kGlyph && (cell.glyph == " " || cell.glyph == "\t");
}

// Breaks the lines of `cells` so that none is wider than `width` (see RenderText).
void Wrap(std::vector<Cell>& cells, int width) {
  int column = 0;
  size_t blank = 0;  // the last blank of the line, plus one; 0 for none
  for (size_t i = 0; i < cells.size(); ++i) {
    Cell& cell = cells[i];
    if (cell.kind == Cell::kBreak) {
      column = 0;
      blank = 0;
      continue;
    }
    if (cell.kind != Cell::kGlyph) continue;
    // A tab runs to the next multiple of 8: from column 3 it takes 5 columns, from column 8 it
    // takes 8.
    int advance = cell.glyph == "\t" ? 8 - column % 8 : 1;
    if (column + advance > width) {
      if (IsBlank(cell)) {  // a blank at the edge: the line ends there
        cell.kind = Cell::kBreak;
        column = 0;
        blank = 0;
        continue;
      }
      if (blank > 0) {  // the word goes to the next line
        // With width 5, "ab cdefghijkl" overflows at "e": the blank after "ab" becomes the break
        // and the column is recounted as 2 for "cd". No tab can be among the recounted cells, as
        // it would itself be the last blank. The current glyph is then counted below, and fits
        // because the blank's room came free.
        cells[blank - 1].kind = Cell::kBreak;
        column = 0;
        for (size_t j = blank; j < i; ++j) column += cells[j].kind == Cell::kGlyph ? 1 : 0;
        blank = 0;
      } else {  // a word wider than the line
        // The insertion moves the glyph to i + 1 and makes the reference `cell` invalid, so the
        // loop must go round before using it. At column 0 a single glyph fits any width above 0,
        // so this cannot repeat for the same glyph.
        cells.insert(cells.begin() + static_cast<long>(i),
                     Cell{Cell::kBreak, "", cell.attr, false});
        column = 0;
        continue;  // the same glyph again, at the start of the new line
      }
    }
    if (IsBlank(cells[i])) blank = i + 1;
    column += cells[i].glyph == "\t" ? 8 - column % 8 : 1;
  }
}

}  // namespace

std::string HostGlyph(uint8_t byte) {
  if (byte < 32) return kLowGlyphs[byte];
  if (byte < 127) return std::string(1, static_cast<char>(byte));
  return kHighGlyphs[static_cast<size_t>(byte - 127)];
}

std::string RenderText(std::string_view text, Colour colour, int width) {
  return RenderTexts({text}, colour, width);
}

std::string RenderTexts(std::initializer_list<std::string_view> texts, Colour colour, int width) {
  std::vector<Cell> cells;
  for (std::string_view text : texts) Layout(text, cells);
  if (width > 0) Wrap(cells, width);
  std::string out;
  bool coloured = false;  // an SGR is in force
  Attr emitted;
  for (const Cell& cell : cells) {
    switch (cell.kind) {
      case Cell::kBreak:
        if (coloured) out += "\033[0m";
        coloured = false;
        out += '\n';
        break;
      case Cell::kBell:
        if (colour == Colour::kAnsi) out += '\a';
        break;
      case Cell::kGlyph:
        if (colour == Colour::kAnsi) {
          // A sequence is written only when the attribute changes or none is in force, so "^A^nhi"
          // gets one before "h" and none before "i". `emitted` means something only while
          // `coloured` is true.
          if (cell.styled && (!coloured || !(emitted == cell.attr))) {
            out += Sgr(cell.attr);
            emitted = cell.attr;
            coloured = true;
          } else if (!cell.styled && coloured) {
            out += "\033[0m";
            coloured = false;
          }
        }
        out += cell.glyph;
        break;
    }
  }
  if (coloured) out += "\033[0m";
  return out;
}

std::string PlainText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '^' && i + 1 < text.size() && IsLetter(text[i + 1])) {
      ++i;
    } else if (c == 8) {
      // A line break is not taken back, and a backspace with nothing before it is dropped.
      if (!out.empty() && out.back() != '\r' && out.back() != '\n') out.pop_back();
    } else {
      out += c;
    }
  }
  return out;
}

std::string FromTerminalText(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A continuation byte in the place of a lead byte gets length 1, which counts as malformed
    // below.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    bool whole = length > 1 && i + length <= utf8.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<uint8_t>(utf8[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) {
      // Only one byte is passed over, so decoding picks up again at the very next one: "a", 0xFF,
      // "b" gives "a?b".
      out += '?';
      ++i;
      continue;
    }
    std::string_view character = utf8.substr(i, length);
    char byte = '?';
    // The search begins at 128, so the glyph of byte 127 is not found and becomes "?".
    for (size_t b = 128; b < 256; ++b) {
      if (character == kHighGlyphs[b - 127]) {
        byte = static_cast<char>(static_cast<uint8_t>(b));
        break;
      }
    }
    out += byte;
    i += length;
  }
  return out;
}

std::string ToTerminalText(std::string_view host) {
  std::string out;
  for (char c : host) out += c == '\t' ? std::string("\t") : HostGlyph(static_cast<uint8_t>(c));
  return out;
}

}  // namespace kav
