/*
 * Checks the colour, glyph and console-line conversions against fixed values, and the renderer by
 * playing its output back. The renderer tests draw on a Screen, pass it to Frame and feed the
 * bytes to a FakeTerminal, which parses them into a grid of glyphs and attributes that ExpectShows
 * compares with the screen. Where the size of an update matters, they compare the exact bytes or
 * count the glyphs written. A Frame is a difference from the one before, so a fake terminal
 * matches the screen only if it was fed the frames in order or has just had a full redraw.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

// A small ANSI terminal without automatic wrap: it understands exactly the sequences a renderer
// may send (cursor moves, SGR, clear, private modes) and fails the test on anything else, on raw
// control bytes and on writes beyond its edges.
class FakeTerminal {
 public:
  // Cells start as "?" with attribute -1, which no byte-sized attribute equals, so a cell that was
  // never drawn fails ExpectShows.
  FakeTerminal(int columns, int rows)
      : columns_(columns),
        rows_(rows),
        glyphs_(static_cast<size_t>(columns * rows), "?"),
        attributes_(static_cast<size_t>(columns * rows), -1) {}

  void Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto byte = static_cast<uint8_t>(bytes[i]);
      if (byte == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences expected";
        // Parameters run up to the first byte from 0x40 to 0x7e, the final byte. For "\x1b[5;10H"
        // at i = 0 the search stops at index 6, so Control gets "5;10" and 'H', and reading goes
        // on at 7.
        size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
        ASSERT_LT(end, bytes.size());
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      ASSERT_GE(byte, 0x20) << "raw control byte " << int{byte};
      ASSERT_NE(byte, 0x7f);
      size_t length = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
      ASSERT_LE(i + length, bytes.size());
      ASSERT_TRUE(column_ >= 1 && column_ <= columns_ && row_ >= 1 && row_ <= rows_)
          << "glyph written at " << column_ << "," << row_;
      size_t cell = Index(column_, row_);
      glyphs_[cell] = std::string(bytes.substr(i, length));
      attributes_[cell] = attribute_;
      // With wrap off the cursor stays in the last column, so a renderer that sent no move before
      // the next row would overwrite this cell and fail ExpectShows.
      if (column_ < columns_) ++column_;
      ++glyphs_written;
      i += length;
    }
  }

  // Whether every cell shows the model's glyph in the model's attribute.
  void ExpectShows(const Screen& screen) const {
    for (int row = 1; row <= rows_ && row <= kScreenRows; ++row) {
      for (int column = 1; column <= columns_ && column <= kScreenColumns; ++column) {
        Cell cell = screen.cell(column, row);
        ASSERT_EQ(glyph(column, row), Cp437ToUtf8(cell.character)) << column << "," << row;
        ASSERT_EQ(attribute(column, row), cell.attribute) << column << "," << row;
      }
    }
  }

  // The same, where terminal row r shows the screen's row rows[r - 1].
  void ExpectShows(const Screen& screen, const std::vector<int>& rows) const {
    ASSERT_EQ(static_cast<int>(rows.size()), rows_);
    for (int row = 1; row <= rows_; ++row) {
      for (int column = 1; column <= columns_ && column <= kScreenColumns; ++column) {
        Cell cell = screen.cell(column, rows[static_cast<size_t>(row - 1)]);
        ASSERT_EQ(glyph(column, row), Cp437ToUtf8(cell.character)) << column << "," << row;
        ASSERT_EQ(attribute(column, row), cell.attribute) << column << "," << row;
      }
    }
  }

  std::string glyph(int column, int row) const { return glyphs_[Index(column, row)]; }
  int attribute(int column, int row) const { return attributes_[Index(column, row)]; }
  std::set<std::string> modes;  // private modes set, as "?1049" and so on
  int glyphs_written = 0;

 private:
  size_t Index(int column, int row) const {
    // Columns and rows count from 1 and the vectors from 0: column 10 of row 5 on 80 columns is 4
    // * 80 + 9 = 329.
    return static_cast<size_t>((row - 1) * columns_ + (column - 1));
  }
  static std::vector<int> Numbers(std::string_view params) {
    // Starting with one 0 makes an empty parameter list read as {0}; "5;10" becomes {5, 10}.
    std::vector<int> numbers{0};
    for (char c : params) {
      if (c == ';') {
        numbers.push_back(0);
      } else {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }
  static int DosColour(int ansi) {
    for (int dos = 0; dos < 16; ++dos) {
      if (AnsiColour(dos) == ansi) return dos;
    }
    return -1;
  }
  void Control(std::string_view params, char final_byte) {
    // The parameters are kept whole, question mark included, so a lookup such as count("?25")
    // finds only a mode that was sent in a sequence of its own.
    if (!params.empty() && params[0] == '?') {
      ASSERT_TRUE(final_byte == 'h' || final_byte == 'l');
      if (final_byte == 'h') {
        modes.insert(std::string(params));
      } else {
        modes.erase(std::string(params));
      }
      return;
    }
    std::vector<int> numbers = Numbers(params);
    switch (final_byte) {
      case 'H':
        // Row comes first. Both numbers are required, so a bare "H" (home) fails here.
        ASSERT_EQ(numbers.size(), 2u);
        row_ = numbers[0];
        column_ = numbers[1];
        ASSERT_TRUE(column_ >= 1 && column_ <= columns_ && row_ >= 1 && row_ <= rows_)
            << "cursor moved to " << column_ << "," << row_;
        return;
      case 'J':
        ASSERT_EQ(numbers[0], 2);
        std::fill(glyphs_.begin(), glyphs_.end(), " ");
        // A clear leaves the attribute unknown, so a cell that should be blank still has to be
        // drawn to pass ExpectShows.
        std::fill(attributes_.begin(), attributes_.end(), -1);
        return;
      case 'm': {
        // Every sequence is read from scratch, without the attribute before it. If it has neither
        // a reset nor a foreground, the -1 turns the whole result into -1, which matches no cell.
        // "0;93;44" gives 7 and 0, then DosColour(11) = 14 and DosColour(4) = 1, so the attribute
        // is 1 << 4 | 14 = 30.
        int foreground = -1;
        int background = 0;
        int blink = 0;
        for (int n : numbers) {
          if (n == 0) {
            foreground = 7;
            background = blink = 0;
          } else if (n >= 30 && n <= 37) {
            foreground = DosColour(n - 30);
          } else if (n >= 90 && n <= 97) {
            foreground = DosColour(n - 90 + 8);
          } else if (n >= 40 && n <= 47) {
            background = DosColour(n - 40);
          } else if (n == 5) {
            blink = 0x80;
          } else {
            FAIL() << "unexpected SGR " << n;
          }
        }
        attribute_ = blink | background << 4 | foreground;
        return;
      }
      default:
        FAIL() << "unexpected sequence final " << final_byte;
    }
  }

  int columns_;
  int rows_;
  std::vector<std::string> glyphs_;
  std::vector<int> attributes_;
  int column_ = 1;
  int row_ = 1;
  int attribute_ = -1;
};

// A screen with something in every colour and every character.
Screen BusyScreen() {
  Screen screen;
  // Character and attribute both change from cell to cell, and as 7 and 256 share no factor, 256
  // cells in a row go through all attributes. Cell 82, at column 3 of row 2, gets character 82 and
  // attribute 574 % 256 = 62.
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    screen.PutCell(i % kScreenColumns + 1, i / kScreenColumns + 1,
                   Cell{static_cast<uint8_t>(i % 256), static_cast<uint8_t>(i * 7 % 256)});
  }
  return screen;
}

TEST(TerminalColourTest, DosColoursMapToTheMatchingTerminalColours) {
  // black, blue, green, cyan, red, magenta, brown, light grey, then the bright forms
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // DOS has blue in bit 0 and red in bit 2, the terminal the other way round, so those bits swap:
  // cyan 3 becomes 6. Bright colours keep their bit 3, so 11 becomes 14.
  for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(AnsiColour(dos), expected[dos]) << dos;
}

TEST(TerminalColourTest, AttributesBecomeCompleteSgrSequences) {
  struct Case {
    uint8_t attribute;
    std::string sgr;
  } cases[] = {
      {30, "\x1b[0;93;44m"},      // yellow on blue: the log window
      {113, "\x1b[0;34;47m"},     // blue on light grey: the background
      {116, "\x1b[0;31;47m"},     // red on light grey: the title
      {8, "\x1b[0;90;40m"},       // dark grey on black: the shadow
      {7, "\x1b[0;37;40m"},       // light grey on black
      {0xE9, "\x1b[0;94;43;5m"},  // blinking light blue on brown
  };
  // 0xE9 traced: bits 0-3 are 9, bright blue, hence 94; bits 4-6 are 6, brown, hence 43; bit 7
  // adds the 5.
  for (const Case& c : cases) EXPECT_EQ(AttributeSgr(c.attribute), c.sgr) << int{c.attribute};
}

TEST(Cp437Test, BoxDrawingAndShadesBecomeTheirUnicodeGlyphs) {
  struct Case {
    uint8_t byte;
    std::string utf8;
  } cases[] = {
      {179, "\xe2\x94\x82"},  // U+2502 │
      {191, "\xe2\x94\x90"},  // U+2510 ┐
      {192, "\xe2\x94\x94"},  // U+2514 └
      {196, "\xe2\x94\x80"},  // U+2500 ─
      {217, "\xe2\x94\x98"},  // U+2518 ┘
      {218, "\xe2\x94\x8c"},  // U+250C ┌
      {176, "\xe2\x96\x91"},  // U+2591 ░
      {177, "\xe2\x96\x92"},  // U+2592 ▒
      {178, "\xe2\x96\x93"},  // U+2593 ▓
      {27, "\xe2\x86\x90"},   // U+2190 ← for ESC
      {130, "\xc3\xa9"},      // U+00E9 é
      {225, "\xc3\x9f"},      // U+00DF ß
      {0, " "},
      {'A', "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << int{c.byte};
}

TEST(Cp437Test, EveryByteIsOneVisibleGlyphWithoutControlBytes) {
  std::set<std::string_view> seen;
  for (int byte = 0; byte < 256; ++byte) {
    std::string_view glyph = Cp437ToUtf8(static_cast<uint8_t>(byte));
    ASSERT_FALSE(glyph.empty()) << byte;
    auto lead = static_cast<uint8_t>(glyph[0]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    EXPECT_EQ(glyph.size(), length) << "one code point for " << byte;
    for (char c : glyph) {
      EXPECT_GE(static_cast<uint8_t>(c), 0x20) << byte;
      EXPECT_NE(static_cast<uint8_t>(c), 0x7f) << byte;
    }
    // Byte 0 is drawn as a blank just as the space is, so both stay out of the set; a repeat among
    // the others would make two different characters look alike.
    if (byte != 0 && byte != ' ') {
      EXPECT_TRUE(seen.insert(glyph).second) << "twice: " << byte;
    }
  }
}

TEST(ConsoleLineTest, PlainOutputEscapesEverythingButPrintableAscii) {
  EXPECT_EQ(LineForPlainOutput("Node 3 (Eve\x1b[2J) joined"), "Node 3 (Eve\\x1b[2J) joined");
  EXPECT_EQ(LineForPlainOutput("Ren\x82\x7f\xff\t"), "Ren\\x82\\x7f\\xff\\x09");
  EXPECT_EQ(LineForPlainOutput("path C:\\KAV\\ ok"), "path C:\\KAV\\ ok");
  // A name can hold a line break; it must not start a line of its own in the operator's log.
  EXPECT_EQ(LineForPlainOutput("Eve\r\nRuntime error 5\rx\n"),
            "Eve\\x0d\\x0aRuntime error 5\\x0dx\\x0a");
}

TEST(ConsoleLineTest, PlainOutputForAUtf8ReaderShowsLettersAndStillEscapesControlBytes) {
  EXPECT_EQ(LineForPlainOutput("Zo\x89 (\x82ve) joined", PlainText::kUtf8),
            "Zo\xc3\xab (\xc3\xa9ve) joined");
  // kUtf8 changes only the bytes from 128 on: 0x7f is still escaped, while 0xb0 becomes a shade
  // glyph.
  EXPECT_EQ(LineForPlainOutput("Eve\x1b[2J\r\n\x7f\t\xb0", PlainText::kUtf8),
            "Eve\\x1b[2J\\x0d\\x0a\\x7f\\x09\xe2\x96\x91");
  EXPECT_EQ(LineForPlainOutput("Zo\x89", PlainText::kAscii), "Zo\\x89");
}

TEST(ConsoleLineTest, TerminalLinesShowEveryByteAsAGlyph) {
  // The literals are split because a hex escape takes in all hex digits after it: "\x1bb" would be
  // one escape.
  EXPECT_EQ(LineForTerminal("a\x1b"
                            "b"),
            "a\xe2\x86\x90"
            "b");
  EXPECT_EQ(LineForTerminal("is\r\ncurrently"),
            "is\xe2\x99\xaa\xe2\x97\x99"
            "currently");
  for (char c : LineForTerminal(std::string("\x00\x07\x08\x0a\x0d\x1b\x7f", 7))) {
    EXPECT_GE(static_cast<uint8_t>(c), 0x20);
  }
}

TEST(TerminalRendererTest, FirstFrameDrawsTheWholeScreen) {
  Screen screen = BusyScreen();
  TerminalRenderer renderer;
  FakeTerminal terminal(80, 25);
  terminal.Feed(renderer.Enter());
  EXPECT_TRUE(terminal.modes.count("?1049"));  // alternate buffer
  EXPECT_FALSE(terminal.modes.count("?25"));   // cursor hidden
  terminal.Feed(renderer.Frame(screen, {80, 25}));
  terminal.ExpectShows(screen);
  EXPECT_EQ(renderer.Frame(screen, {80, 25}), "");  // nothing changed, nothing sent
}

TEST(TerminalRendererTest, ASmallChangeSendsOnlyThatChange) {
  Screen screen = BusyScreen();
  TerminalRenderer renderer;
  renderer.Enter();
  renderer.Frame(screen, {80, 25});
  screen.PutCell(10, 5, Cell{179, 31});
  // 31 is 0x1F: foreground 15 gives 97, background 1 gives 44. The move names row 5 before column
  // 10, the reverse of PutCell's order.
  EXPECT_EQ(renderer.Frame(screen, {80, 25}), "\x1b[5;10H\x1b[0;97;44m\xe2\x94\x82");

  // Neighbours in one attribute share the cursor move and the colours.
  screen.PutCell(20, 7, Cell{'O', 30});
  screen.PutCell(21, 7, Cell{'K', 30});
  screen.PutCell(3, 9, Cell{'!', 30});
  // The '!' needs a move but no colours, as attribute 30 is still set from the K.
  EXPECT_EQ(renderer.Frame(screen, {80, 25}), "\x1b[7;20H\x1b[0;93;44mOK\x1b[9;3H!");
}

TEST(TerminalRendererTest, ASmallTerminalGetsOnlyWhatFitsAndAllOnceItGrows) {
  Screen screen = BusyScreen();
  TerminalRenderer renderer;
  FakeTerminal small(60, 20);  // fails on any write or move beyond its edges
  small.Feed(renderer.Enter());
  small.Feed(renderer.Frame(screen, {60, 20}));
  small.ExpectShows(screen);
  screen.PutCell(70, 5, Cell{'x', 30});  // off the small terminal
  screen.PutCell(5, 22, Cell{'y', 30});
  EXPECT_EQ(renderer.Frame(screen, {60, 20}), "");

  FakeTerminal large(100, 30);  // the same terminal after a resize: redrawn whole
  // The new fake starts full of "?" and is not fed Enter, so the frame itself has to wipe the area
  // outside the screen. It also brings the x and y that did not fit before.
  large.Feed(renderer.Frame(screen, {100, 30}));
  large.ExpectShows(screen);
  EXPECT_EQ(large.glyph(90, 28), " ");  // outside the 80 x 25 screen: cleared, never drawn
}

TEST(TerminalRendererTest, ChosenRowsStandOnTheTerminalsRowsInTheirOrder) {
  Screen screen = BusyScreen();
  TerminalRenderer renderer;
  const std::vector<int> rows = {1, 2, 7, 8, 25};
  FakeTerminal terminal(80, 5);
  terminal.Feed(renderer.Enter());
  terminal.Feed(renderer.Frame(screen, {80, 5}, rows));
  terminal.ExpectShows(screen, rows);
  screen.PutCell(4, 25, Cell{'z', 112});  // shown on the terminal's row 5
  screen.PutCell(4, 5, Cell{'y', 30});    // not shown
  // Row 25 is the fifth entry, hence the move to row 5. This frame is compared but not fed, so the
  // terminal gets the z only with the full redraw below.
  EXPECT_EQ(renderer.Frame(screen, {80, 5}, rows), "\x1b[5;4H\x1b[0;30;47mz");

  const std::vector<int> other = {1, 2, 5, 6, 25};  // another choice: everything drawn again
  terminal.Feed(renderer.Frame(screen, {80, 5}, other));
  terminal.ExpectShows(screen, other);
  EXPECT_EQ(terminal.glyph(4, 3), "y");
}

TEST(TerminalRendererTest, ChangesAfterAnotherChangeAreDrawnOverTheLastFrame) {
  Screen screen = BusyScreen();
  TerminalRenderer renderer;
  FakeTerminal terminal(80, 25);
  terminal.Feed(renderer.Enter());
  terminal.Feed(renderer.Frame(screen, {80, 25}));
  for (int step = 0; step < 5; ++step) {
    screen.SetWindow(6, 4, 73, 20);
    screen.SetAttribute(30);
    screen.GoToXY(1, 17);
    // The 76 characters are wider than the 68 columns of the window (73 - 6 + 1) and start on the
    // last of its 17 rows, so each step scrolls it.
    screen.WriteLine("line " + std::to_string(step) + std::string(70, static_cast<char>(176)));
    int before = terminal.glyphs_written;
    terminal.Feed(renderer.Frame(screen, {80, 25}));
    EXPECT_LE(terminal.glyphs_written - before, 68 * 17);  // at most the scrolled window
    terminal.ExpectShows(screen);
  }
  // Nothing on the screen has changed, so all 2000 glyphs come from the forgotten frame alone.
  renderer.Invalidate();
  int before = terminal.glyphs_written;
  terminal.Feed(renderer.Frame(screen, {80, 25}));
  EXPECT_EQ(terminal.glyphs_written - before, 80 * 25);
}

TEST(TerminalRendererTest, LeaveGivesTheTerminalBack) {
  TerminalRenderer renderer;
  FakeTerminal terminal(80, 25);
  terminal.Feed(renderer.Enter());
  terminal.Feed(TerminalRenderer::Leave());
  // The set of modes starts empty, so a mode found here was switched on by an explicit sequence
  // and not by default.
  EXPECT_TRUE(terminal.modes.count("?25"));  // cursor shown
  EXPECT_TRUE(terminal.modes.count("?7"));   // wrap on
  EXPECT_FALSE(terminal.modes.count("?1049"));
  EXPECT_EQ(TerminalRenderer::Leave().substr(0, 4), "\x1b[0m");
}

}  // namespace
}  // namespace platform
