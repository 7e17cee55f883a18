/*
 * Tests the console on two levels: the cells of the 80 x 25 model, and the bytes handed to the
 * output. The cell tests compare the model with a picture worked out separately in
 * ExpectedStatusScreenCell. The output tests use RecordedConsole, whose sink collects bytes or
 * refuses them and whose terminal size can change between calls. They empty the record with Take
 * after a step, so that the next check sees just what the following calls sent; the order of calls
 * and takes therefore matters.
 */
#include "lifecycle/console_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fatal.h"
#include "platform/terminal.h"

namespace lifecycle {
namespace {

using platform::Cell;
using platform::Screen;

constexpr std::string_view kTitle = "VELDRA v2.00";
constexpr std::string_view kStatus = " Press <ESC> to deactivate blackjack";
constexpr std::string_view kWaiting = "Waiting for people to join blackjack.";

// The character at `column` of a text that starts at `first`, or a blank outside it.
uint8_t TextAt(std::string_view text, int first, int column) {
  // Columns count from 1 and the text from 0: with first = 3, column 3 gives index 0, and column 2
  // gives -1 and so a blank.
  int index = column - first;
  if (index < 0 || index >= static_cast<int>(text.size())) return ' ';
  return static_cast<uint8_t>(text[static_cast<size_t>(index)]);
}

// What each cell holds right after DrawConsoleScreen.
Cell ExpectedStatusScreenCell(int column, int row) {
  if (row == 25) return {TextAt(kStatus, 1, column), 112};
  // Follows from the box at columns 5 to 74, rows 3 to 21. The shadow's row is 21 + 1 = 22, from
  // column 5 + 2 = 7 to 74 + 2 = 76; its two columns, 75 and 76, start at row 3 + 2 = 5.
  bool shadow = (row == 22 && column >= 7 && column <= 76) ||
                ((column == 75 || column == 76) && row >= 5 && row <= 22);
  // The shadow changes the attribute alone, so the background character 176 is still there beneath
  // it.
  if (shadow) return {176, 8};
  if (column >= 5 && column <= 74 && row >= 3 && row <= 21) {
    // Frame and inside have attribute 31, which is foreground 15 plus 16 times background 1.
    // Corners are tested before edges, because a corner cell also meets the edge conditions.
    bool left = column == 5, right = column == 74, top = row == 3, bottom = row == 21;
    if (top && left) return {218, 31};
    if (top && right) return {191, 31};
    if (bottom && left) return {192, 31};
    if (bottom && right) return {217, 31};
    if (top || bottom) return {196, 31};
    if (left || right) return {179, 31};
    // The first log line has 37 characters and covers columns 6 to 42 in attribute 30. The rest of
    // the row keeps the 31 with which the box was cleared, since writing a line does not colour
    // the cells after it.
    if (row == 4 && column < 6 + static_cast<int>(kWaiting.size())) {
      return {TextAt(kWaiting, 6, column), 30};
    }
    return {' ', 31};
  }
  // Blanks around the title carry the title's attribute too, because the whole row is cleared in
  // it. No settings title is expected here: the tests that use this picture do not call
  // ShowSettingsFile.
  if (row == 1) return {TextAt(kTitle, 3, column), 116};
  return {176, 113};
}

std::string LogRow(const ConsoleScreen& console, int row) {
  return console.screen().RowText(row, 6, 73);
}

std::string Padded(std::string_view text) {
  std::string row(text);
  // 68 is the width of the log window, 73 - 6 + 1. Resizing would also cut a longer text, so
  // callers pass at most one row's worth.
  row.resize(68, ' ');
  return row;
}

class ConsoleScreenTest : public ::testing::Test {
 protected:
  // Each fixture test thus starts with the waiting line on row 4 and the cursor on row 5, which is
  // where its own first line goes.
  void SetUp() override { console->DrawConsoleScreen(); }
  // Every cell outside the log window as it was right after DrawConsoleScreen.
  void ExpectOnlyLogWindowChanged() {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (column >= 6 && column <= 73 && row >= 4 && row <= 20) continue;
        // A fatal check, so the helper returns at the first wrong cell instead of reporting
        // hundreds; the calling test itself carries on.
        ASSERT_EQ(console->screen().cell(column, row), ExpectedStatusScreenCell(column, row))
            << column << "," << row;
      }
    }
  }
  int pauses = 0;
  std::unique_ptr<ConsoleScreen> console = ConsoleScreen::ModelOnly([this] { ++pauses; });
};

TEST(ConsoleScreenDrawTest, FillsEveryCellOfTheStatusScreen) {
  int pauses = 0;
  auto console = ConsoleScreen::ModelOnly([&] { ++pauses; });
  console->WriteLine("VELDRA v2.00");  // start-up lines: plain screen, attribute 7
  console->WriteLine("Logged on as node 3");
  EXPECT_EQ(console->screen().cell(1, 2), (Cell{'L', 7}));
  EXPECT_EQ(pauses, 0);

  console->DrawConsoleScreen();
  EXPECT_EQ(pauses, 1);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(console->screen().cell(column, row), ExpectedStatusScreenCell(column, row))
          << "column " << column << ", row " << row;
    }
  }
  // The log window is the output window, its next line the second one.
  EXPECT_EQ(console->screen().window(), ConsoleScreen::kLogWindow);
  EXPECT_EQ(console->screen().attribute(), 30);
  // The waiting line took row 4, so the cursor is back at the window's left column, one row down.
  EXPECT_EQ(console->screen().cursor_column(), 6);
  EXPECT_EQ(console->screen().cursor_row(), 5);
}

// The title row names the settings file in force at its right end (two columns from the edge,
// as the title is), a long path by its end.
TEST(ConsoleScreenDrawTest, TheTitleRowNamesTheSettingsFile) {
  // 77 characters, too long for the 62 that the title may take. "Settings: ..." uses 13 of them,
  // which leaves room for the last 49 of the path.
  const std::string long_path = "/srv/" + std::string(60, 'x') + "/veldra.toml";
  const auto right = [](const std::string& text) {  // columns 17 to 80 of row 1
    // The title ends in column 78, so columns 17 to 80 hold 62 columns of right-aligned text and
    // two blanks.
    return std::string(62 - text.size(), ' ') + text + "  ";
  };
  const struct {
    std::string file;
    std::string title;
  } cases[] = {
      {"", right("Settings: none")},
      {"/etc/veldra/veldra.toml", right("Settings: /etc/veldra/veldra.toml")},
      {long_path, "Settings: ..." + long_path.substr(long_path.size() - 49) + "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto console = ConsoleScreen::ModelOnly();
    console->ShowSettingsFile(c.file);
    console->DrawConsoleScreen();
    EXPECT_EQ(console->screen().RowText(1, 1, 16), "  VELDRA v2.00  ");
    EXPECT_EQ(console->screen().RowText(1, 17, 80), c.title);
    // Column 70 lies inside the settings text in all three cases, so this compares its colours
    // with those of the program's title.
    EXPECT_EQ(console->screen().cell(70, 1).attribute, console->screen().cell(3, 1).attribute);
  }
}

TEST(ConsoleScreenDrawTest, DrawBoxFramesClearsAndShadowsAnyRectangle) {
  auto console = ConsoleScreen::ModelOnly();
  console->WriteLine("abcdefghij");
  console->WriteLine("abcdefghij");
  console->WriteLine("abcdefghij");
  console->WriteLine("abcdefghij");
  // The box spans columns 2 to 4 and rows 1 to 3, which leaves a single inner cell. Its shadow
  // falls on columns 4 to 6 of row 4 and on columns 5 and 6 of rows 3 and 4.
  console->DrawBox(2, 1, 4, 3, 14, 4);  // yellow on red, 3 x 3
  const Screen& screen = console->screen();
  // The expected text is in two literals because e and f are hexadecimal digits: written in one
  // piece, they would become part of the escape before them.
  EXPECT_EQ(screen.RowText(1, 1, 7),
            "a\xda\xc4\xbf"
            "efg");
  EXPECT_EQ(screen.RowText(2, 1, 7),
            "a\xb3 \xb3"
            "efg");
  EXPECT_EQ(screen.RowText(3, 1, 7),
            "a\xc0\xc4\xd9"
            "efg");
  EXPECT_EQ(screen.RowText(4, 1, 7), "abcdefg");  // the shadow keeps the characters
  for (int column = 2; column <= 4; ++column) {
    // 0x4E is background 4 times 16 plus foreground 14.
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(screen.cell(column, row).attribute, 0x4E);
  }
  EXPECT_EQ(screen.cell(1, 4).attribute, 7);
  EXPECT_EQ(screen.cell(3, 4).attribute, 7);  // the shadow row starts two columns in
  for (int column = 4; column <= 6; ++column) EXPECT_EQ(screen.cell(column, 4).attribute, 8);
  EXPECT_EQ(screen.cell(5, 2).attribute, 7);  // the shadow columns start two rows down
  EXPECT_EQ(screen.cell(6, 2).attribute, 7);
  for (int row = 3; row <= 4; ++row) {
    EXPECT_EQ(screen.cell(5, row).attribute, 8);
    EXPECT_EQ(screen.cell(6, row).attribute, 8);
  }
  EXPECT_EQ(screen.cell(7, 2).attribute, 7);
  // Drawing sets the window to the box in order to clear it, and must put the whole-screen window
  // back afterwards.
  EXPECT_EQ(screen.window(), (platform::Window{1, 1, 80, 25}));
}

TEST_F(ConsoleScreenTest, TheSeventeenthLineScrollsTheLogWindow) {
  // Fifteen lines fill rows 5 to 19 below the waiting line. The cursor then stands on row 20,
  // still empty, and nothing has scrolled yet.
  for (int line = 2; line <= 16; ++line) console->WriteLine("Line " + std::to_string(line));
  EXPECT_EQ(LogRow(*console, 4), Padded(kWaiting));
  EXPECT_EQ(LogRow(*console, 19), Padded("Line 16"));

  // Written on row 20, this line scrolls the window as it ends. Line n moves from row n + 3 to row
  // n + 2, and the waiting line leaves at the top.
  console->WriteLine("Line 17");
  for (int line = 2; line <= 17; ++line) {
    EXPECT_EQ(LogRow(*console, line + 2), Padded("Line " + std::to_string(line))) << line;
  }
  EXPECT_EQ(LogRow(*console, 20), Padded(""));
  // The row that scrolling opens is cleared in the current text attribute, 30, not in the box's
  // 31.
  EXPECT_EQ(console->screen().cell(6, 20).attribute, 30);
  EXPECT_EQ(console->screen().cursor_row(), 20);
  ExpectOnlyLogWindowChanged();
}

TEST_F(ConsoleScreenTest, ALongLineContinuesOnTheNextRow) {
  std::string line;
  for (int i = 0; i < 100; ++i) line.push_back(static_cast<char>('0' + i % 10));
  // 100 characters in a window 68 wide: 68 on row 5, the other 32 on row 6, so the next line
  // starts on row 7.
  console->WriteLine(line);
  console->WriteLine("next");
  EXPECT_EQ(LogRow(*console, 5), line.substr(0, 68));
  EXPECT_EQ(LogRow(*console, 6), Padded(line.substr(68)));
  EXPECT_EQ(LogRow(*console, 7), Padded("next"));
  EXPECT_EQ(console->screen().cell(73, 5).attribute, 30);
  ExpectOnlyLogWindowChanged();
}

TEST_F(ConsoleScreenTest, ALineAsWideAsTheWindowTakesOneRowAlsoOnTheLastRow) {
  const std::string full(68, '=');
  console->WriteLine(full);
  // Must land on row 6. If filling the last column moved the cursor down and the line's end moved
  // it again, a blank row would come between.
  console->WriteLine("next");
  EXPECT_EQ(LogRow(*console, 5), full);
  EXPECT_EQ(LogRow(*console, 6), Padded("next"));

  // Rows 7 to 19, then a full line as the 17th: the window scrolls by one row, no more.
  for (int line = 4; line <= 16; ++line) console->WriteLine("Line " + std::to_string(line));
  console->WriteLine(full);
  EXPECT_EQ(LogRow(*console, 4), full) << "the first line has left the window";
  EXPECT_EQ(LogRow(*console, 18), Padded("Line 16"));
  EXPECT_EQ(LogRow(*console, 19), full);
  EXPECT_EQ(LogRow(*console, 20), Padded(""));
  EXPECT_EQ(console->screen().cursor_row(), 20);
  ExpectOnlyLogWindowChanged();
}

TEST_F(ConsoleScreenTest, AControlByteInANameIsACellNotAnAction) {
  console->WriteLine("Eve\x1b[2J joined");
  // ESC is the fourth character of a line that starts in column 6, hence column 9. It is stored as
  // a character, and the "[2J" after it clears nothing.
  EXPECT_EQ(console->screen().cell(9, 5), (Cell{0x1b, 30}));
  EXPECT_EQ(LogRow(*console, 5), Padded("Eve\x1b[2J joined"));
  ExpectOnlyLogWindowChanged();
}

TEST_F(ConsoleScreenTest, ResetLeavesAClearedPlainScreen) {
  console->WriteLine("Game over");
  console->Reset();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(console->screen().cell(column, row), (Cell{' ', 7})) << column << "," << row;
    }
  }
  EXPECT_EQ(console->screen().window(), (platform::Window{1, 1, 80, 25}));
  EXPECT_EQ(console->screen().cursor_column(), 1);
  EXPECT_EQ(console->screen().cursor_row(), 1);
  // After Reset the line goes to the top left of the whole screen in attribute 7, no longer into
  // the log window.
  console->WriteLine("Bye");
  EXPECT_EQ(console->screen().cell(1, 1), (Cell{'B', 7}));
}

// A console whose bytes are collected, on a terminal whose size the test sets. While `stalled`,
// the output takes nothing.
struct RecordedConsole {
  // The callbacks hold this, so an instance has to stay where it was built. They read stalled and
  // size at each call, which lets a test change either between two calls.
  explicit RecordedConsole(ConsoleScreen::Output output)
      : console(ConsoleScreen::WithOutput(
            output,
            [this](std::string_view bytes) {
              if (stalled) return false;
              out.append(bytes);
              return true;
            },
            [this] { return size; }, [this] { ++pauses; })) {}
  std::string Take() { return std::exchange(out, std::string()); }

  std::string out;
  bool stalled = false;
  platform::TerminalSize size{80, 25};
  int pauses = 0;
  // Declared last so that it is destroyed first: its destructor may still send the bytes that give
  // the terminal back, and these are appended to out.
  std::unique_ptr<ConsoleScreen> console;
};

TEST(ConsoleScreenPlainTest, EveryLineIsOnePlainEscapedLineAndNothingWaits) {
  RecordedConsole plain(ConsoleScreen::Output::kPlain);
  plain.console->WriteLine("VELDRA v2.00");
  // Sends nothing but the waiting line to a plain output; the drawing stays in the model, and the
  // pause is skipped.
  plain.console->DrawConsoleScreen();
  plain.console->WriteLine("Eve\x1b[2J\x82 joined");
  plain.console->Reset();
  plain.console->WriteLine("Logged off");
  EXPECT_EQ(plain.out,
            "VELDRA v2.00\n"
            "Waiting for people to join blackjack.\n"
            "Eve\\x1b[2J\\x82 joined\n"
            "Logged off\n");
  EXPECT_EQ(plain.pauses, 0);
  // The model still holds the screen, for whoever looks.
  EXPECT_EQ(plain.console->screen().cell(1, 1), (Cell{'L', 7}));
}

// A user's name with a line break in it must not make a line of its own in the operator's log,
// whatever the console shows: a forged "Runtime error 5" line would look like the dealer's end.
TEST(ConsoleScreenOutputTest, ALineBreakInsideALineNeverBreaksIt) {
  const std::string joined = "Eve\r\nRuntime error 5\n joins the blackjack game.";

  RecordedConsole plain(ConsoleScreen::Output::kPlain);
  plain.console->WriteLine(joined);
  EXPECT_EQ(plain.Take(), "Eve\\x0d\\x0aRuntime error 5\\x0a joins the blackjack game.\n");

  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.console->WriteLine(joined);  // before the screen: a line of glyphs
  std::string line = terminal.Take();
  // The first CR or LF is the second byte from the end, so the line's own "\r\n" is the only break
  // in it.
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
  terminal.console->DrawConsoleScreen();
  terminal.Take();
  terminal.console->WriteLine(joined);  // in the log window: one row, CR and LF as characters
  EXPECT_EQ(LogRow(*terminal.console, 5), Padded(joined));
  // An LF that acted as a line feed would have put the rest of the name on this row.
  EXPECT_EQ(LogRow(*terminal.console, 6), Padded(""));
  // On the drawn screen, rows are reached by cursor moves, so a frame needs neither CR nor LF.
  EXPECT_EQ(terminal.Take().find_first_of("\r\n"), std::string::npos);
}

TEST(ConsoleScreenOutputTest, PlainLinesTheOutputDoesNotTakeAreCountedInTheNextThatGetsThrough) {
  RecordedConsole plain(ConsoleScreen::Output::kPlain);
  plain.console->WriteLine("one");
  plain.stalled = true;
  plain.console->WriteLine("two");
  // Offered with a notice about "two" in front, and refused together with it. The count goes from
  // 1 to 2, and the refused notice is not counted as a line.
  plain.console->WriteLine("three");
  plain.stalled = false;
  // Notice and line go out in one call to the sink, and its success sets the count back to 0, so
  // "five" follows without a notice.
  plain.console->WriteLine("four");
  plain.console->WriteLine("five");
  EXPECT_EQ(plain.out,
            "one\n"
            "(2 console lines were dropped: the output took nothing)\n"
            "four\n"
            "five\n");

  plain.Take();
  plain.stalled = true;
  plain.console->WriteLine("six");
  plain.stalled = false;
  plain.console->WriteLine("seven");
  EXPECT_EQ(plain.out, "(1 console line was dropped: the output took nothing)\nseven\n");
}

TEST(ConsoleScreenOutputTest, FramesTheTerminalDoesNotTakeAreDrawnWholeLater) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.stalled = true;
  terminal.console->DrawConsoleScreen();  // not even the take-over gets through
  // While the take-over is refused, the console still treats the screen as the line's place. The
  // line goes into the model and is neither printed nor counted as dropped.
  terminal.console->WriteLine("Bob joined");
  terminal.console->Refresh();
  EXPECT_EQ(terminal.out, "");
  terminal.stalled = false;
  terminal.console->Refresh();
  std::string drawn = terminal.Take();
  EXPECT_EQ(drawn.find("\x1b[?1049h"), 0u);
  EXPECT_NE(drawn.find("Bob joined"), std::string::npos);
  EXPECT_EQ(drawn.find("dropped"), std::string::npos) << "the window shows every line";

  terminal.stalled = true;
  terminal.console->WriteLine("Ann joined");  // a frame of changes, dropped
  terminal.stalled = false;
  // The refused frame held changes that the terminal never saw, so the renderer forgets what it
  // had drawn and sends every cell, not just the newest line.
  terminal.console->Refresh();  // so the next one draws every cell
  drawn = terminal.Take();
  EXPECT_NE(drawn.find("VELDRA v2.00"), std::string::npos);
  EXPECT_NE(drawn.find("Ann joined"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[?1049h"), std::string::npos) << "taken over already";
  terminal.console->Refresh();
  EXPECT_EQ(terminal.Take(), "");
}

TEST(ConsoleScreenTerminalTest, ScreenIsRenderedWhileItStandsAndGivenBackOnReset) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.console->WriteLine("Eve\x1b");
  // The three bytes after "Eve" are the UTF-8 form of a left arrow, the glyph shown for byte 0x1b.
  EXPECT_EQ(terminal.Take(), "Eve\xe2\x86\x90\r\n");  // before the screen: a line, ESC as glyph

  terminal.console->DrawConsoleScreen();
  EXPECT_EQ(terminal.pauses, 1);
  std::string drawn = terminal.Take();
  // A second renderer supplies the take-over bytes to compare with; the console must send them
  // before it draws anything.
  platform::TerminalRenderer fresh;
  std::string expected = fresh.Enter();
  EXPECT_EQ(drawn.substr(0, expected.size()), expected);
  EXPECT_NE(drawn.find("VELDRA v2.00"), std::string::npos);
  EXPECT_NE(drawn.find(kWaiting), std::string::npos);

  terminal.console->WriteLine("Bob joined");  // only the changed cells, in the log window
  // Cursor to row 5, column 6, then bright yellow on blue for attribute 30. The blank between the
  // words belongs to the change as well, because its attribute goes from 31 to 30.
  EXPECT_EQ(terminal.Take(), "\x1b[5;6H\x1b[0;93;44mBob joined");
  terminal.console->Refresh();
  EXPECT_EQ(terminal.Take(), "");

  terminal.console->Reset();
  // The cleared model is not drawn: Reset ends the status screen first, and the terminal gets just
  // the bytes that give it back.
  EXPECT_EQ(terminal.Take(), platform::TerminalRenderer::Leave());
  terminal.console->WriteLine("Logged off");
  EXPECT_EQ(terminal.Take(), "Logged off\r\n");
}

TEST(ConsoleScreenTerminalTest, BackFromCtrlZTheScreenIsTakenOverAndDrawnWhole) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.console->DrawConsoleScreen();
  const std::string first = terminal.Take();
  terminal.console->Refresh();
  EXPECT_EQ(terminal.Take(), "");
  // What the process's continuation after a stop does to the terminal's owner.
  platform::ArmTerminalRestore();
  // The test arms the restore itself because a console made by WithOutput does not do so.
  platform::RunResumeHooks();
  platform::DisarmTerminalRestore();
  terminal.console->Refresh();
  // The resume makes the console give up its claim on the terminal, so it sends the take-over and
  // the whole frame again, the same bytes as at first. The mark is used up by this, and the next
  // refresh has nothing to send.
  EXPECT_EQ(terminal.Take(), first);
  terminal.console->Refresh();
  EXPECT_EQ(terminal.Take(), "");
}

TEST(ConsoleScreenTerminalTest, ATooSmallTerminalGetsPlainLinesUntilItGrows) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  // One row short of the least height, 13: three rows down to the box's top, eight of the log
  // window, the box's bottom and the status row.
  terminal.size = {80, 12};
  terminal.console->DrawConsoleScreen();
  std::string out = terminal.Take();
  EXPECT_EQ(out.find("\x1b"), std::string::npos) << "no screen drawn";
  EXPECT_NE(out.find("too small"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - kWaiting.size() - 2), std::string(kWaiting) + "\r\n");
  terminal.console->WriteLine("Bob joined");
  EXPECT_EQ(terminal.Take(), "Bob joined\r\n");  // the notice comes once

  terminal.size = {80, 25};
  terminal.console->Refresh();  // grown: the whole screen, with the lines written meanwhile
  out = terminal.Take();
  EXPECT_EQ(out.find("\x1b[?1049h"), 0u);
  EXPECT_NE(out.find("Bob joined"), std::string::npos);

  // The log window ends in column 73, so 72 is one column short, however many rows there are.
  terminal.size = {72, 30};  // too narrow for the log window: back to lines
  terminal.console->WriteLine("Ann joined");
  out = terminal.Take();
  EXPECT_EQ(out.find(platform::TerminalRenderer::Leave()), 0u);
  // The notice comes a second time because the screen had fitted in between, which cleared the
  // note that the operator was told.
  EXPECT_NE(out.find("too small"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 12), "Ann joined\r\n");
}

// Where the terminal's row `row` begins in a frame drawn whole: its cursor move, its colours,
// its text.
std::string RowStart(int row, uint8_t attribute, std::string_view text) {
  return "\x1b[" + std::to_string(row) + ";1H" + platform::AttributeSgr(attribute) +
         std::string(text);
}

TEST(ConsoleScreenTerminalTest, AShortTerminalKeepsTheStatusRowOnItsLastRow) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.size = {80, 24};
  terminal.console->DrawConsoleScreen();
  std::string out = terminal.Take();
  // With 24 rows, the model's row 24, background below the shadow, is left out, and its row 25 is
  // drawn on the terminal's row 24.
  EXPECT_NE(out.find(RowStart(24, 112, kStatus)), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "a row the terminal does not have";
  EXPECT_NE(out.find(kWaiting), std::string::npos) << "the whole log window still shows";

  // 16 rows: the log window shows its 11 rows nearest to the newest line.
  for (int line = 1; line <= 12; ++line)
    terminal.console->WriteLine("line " + std::to_string(line));
  terminal.Take();
  terminal.size = {80, 16};
  terminal.console->Refresh();
  out = terminal.Take();
  EXPECT_NE(out.find(RowStart(16, 112, kStatus)), std::string::npos) << out;
  EXPECT_NE(out.find(RowStart(1, 116, "  VELDRA v2.00")), std::string::npos) << out;
  // The ESC that begins the next sequence closes the number, so the match covers the line's whole
  // text.
  EXPECT_NE(out.find("line 12\x1b"), std::string::npos);
  EXPECT_NE(out.find("line 3\x1b"), std::string::npos);
  EXPECT_EQ(out.find("line 2\x1b"), std::string::npos) << "the oldest rows make room";
  EXPECT_EQ(out.find(kWaiting), std::string::npos);
  EXPECT_EQ(out.find("too small"), std::string::npos);
  // The model keeps the whole window.
  EXPECT_EQ(LogRow(*terminal.console, 4), Padded(kWaiting));
}

TEST(ConsoleScreenOutputTest, IdleLinesCanBeLeftOutOfPlainOutputButNotOffTheScreen) {
  RecordedConsole plain(ConsoleScreen::Output::kPlain);
  plain.console->DrawConsoleScreen();
  plain.Take();
  plain.console->WriteIdleLine("No players.");
  EXPECT_EQ(plain.Take(), "No players.\n");
  plain.console->SetIdleLines(false);
  plain.console->WriteIdleLine("No players.");
  plain.console->WriteLine("Bob joined");
  EXPECT_EQ(plain.Take(), "Bob joined\n");
  // The earlier idle line is on row 5. The one left out of the output took row 6 all the same,
  // which puts "Bob joined" on row 7.
  EXPECT_EQ(LogRow(*plain.console, 6), Padded("No players."));
  EXPECT_EQ(LogRow(*plain.console, 7), Padded("Bob joined"));

  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  // Has no effect on a terminal: idle lines are held back from plain output alone.
  terminal.console->SetIdleLines(false);
  terminal.console->DrawConsoleScreen();
  terminal.Take();
  terminal.console->WriteIdleLine("No players.");
  EXPECT_NE(terminal.Take().find("No players."), std::string::npos) << "the screen keeps them";
}

TEST(ConsoleScreenOutputTest, PlainLinesForAUtf8ReaderShowNamesAsTyped) {
  std::string out;
  auto console = ConsoleScreen::WithOutput(
      ConsoleScreen::Output::kPlain,
      [&out](std::string_view bytes) {
        out.append(bytes);
        return true;
      },
      nullptr, nullptr, platform::PlainText::kUtf8);
  // Byte 0x89 is an e with diaeresis in code page 437 and comes out as its two UTF-8 bytes. ESC is
  // still written as an escape, in UTF-8 output too.
  console->WriteLine("Zo\x89\x1b[2J joins the blackjack game.");
  EXPECT_EQ(out, "Zo\xc3\xab\\x1b[2J joins the blackjack game.\n");
}

TEST(ConsoleScreenTerminalTest, GoingAwayWithoutResetStillGivesTheTerminalBack) {
  RecordedConsole terminal(ConsoleScreen::Output::kTerminal);
  terminal.console->DrawConsoleScreen();
  terminal.Take();
  // Destroys the console through its pointer, without a call to the console's own Reset; the
  // destructor has to leave the terminal.
  terminal.console.reset();
  EXPECT_EQ(terminal.out, platform::TerminalRenderer::Leave());
}

}  // namespace
}  // namespace lifecycle
