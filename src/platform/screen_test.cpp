#include "platform/screen.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A screen with a 5 x 3 window at columns 3-7, rows 2-4, the rest marked with '#'.
class SmallWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column)
        screen.PutCell(column, row, {'#', 9});
    }
    screen.SetWindow(3, 2, 7, 4);
    screen.SetAttribute(30);
  }
  // Every cell outside the window still holds its mark.
  void ExpectOutsideUntouched() {
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (column >= 3 && column <= 7 && row >= 2 && row <= 4) continue;
        ASSERT_EQ(screen.cell(column, row), (Cell{'#', 9})) << column << "," << row;
      }
    }
  }
  Screen screen;
};

TEST(ScreenTest, StartsClearedInAttribute7WithWholeScreenWindow) {
  Screen screen;
  EXPECT_EQ(screen.window(), (Window{1, 1, 80, 25}));
  EXPECT_EQ(screen.cell(1, 1), (Cell{' ', 7}));
  EXPECT_EQ(screen.cell(80, 25), (Cell{' ', 7}));
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cell(0, 1), Cell{});  // off the screen: a blank
  EXPECT_EQ(screen.cell(81, 1), Cell{});
}

TEST(ScreenTest, FillingRowsLeavesCursorAtStartOfNextRowWithoutScrolling) {
  Screen screen;
  screen.SetAttribute(113);
  for (int i = 0; i < 80 * 24; ++i) screen.Put(176);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cell(1, 1), (Cell{176, 113}));
  EXPECT_EQ(screen.cell(80, 24), (Cell{176, 113}));
  EXPECT_EQ(screen.cell(1, 25), (Cell{' ', 7}));
}

TEST_F(SmallWindowTest, TextWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  screen.ClearWindow();
  screen.Write("abcdefg");  // 5 on the first row, 2 on the second
  EXPECT_EQ(screen.RowText(2, 3, 7), "abcde");
  EXPECT_EQ(screen.RowText(3, 3, 7), "fg   ");
  EXPECT_EQ(screen.WhereX(), 3);
  EXPECT_EQ(screen.WhereY(), 2);
  screen.WriteLine("");    // ends the row of "fg"
  screen.WriteLine("12");  // on the last row; its line end scrolls
  EXPECT_EQ(screen.RowText(2, 3, 7), "fg   ");
  EXPECT_EQ(screen.RowText(3, 3, 7), "12   ");
  EXPECT_EQ(screen.RowText(4, 3, 7), "     ");
  EXPECT_EQ(screen.cell(3, 4).attribute, 30);  // the new row is cleared in the current attribute
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 3);
  ExpectOutsideUntouched();
}

TEST_F(SmallWindowTest, ClearsAndPositionsStayInsideTheWindow) {
  screen.ClearWindow();
  EXPECT_EQ(screen.cell(3, 2), (Cell{' ', 30}));
  EXPECT_EQ(screen.cell(7, 4), (Cell{' ', 30}));
  screen.Write("xxxxx");
  screen.Write("yyyyy");
  screen.GoToXY(3, 1);
  screen.SetAttribute(31);
  screen.ClearToEndOfLine();
  EXPECT_EQ(screen.RowText(2, 3, 7), "xx   ");
  EXPECT_EQ(screen.cell(4, 2).attribute, 30);
  EXPECT_EQ(screen.cell(5, 2).attribute, 31);
  EXPECT_EQ(screen.WhereX(), 3);  // clearing leaves the cursor where it was

  screen.GoToXY(6, 1);  // outside the 5-column window: ignored
  EXPECT_EQ(screen.WhereX(), 3);
  screen.SetWindow(70, 1, 81, 2);  // off the screen: ignored
  EXPECT_EQ(screen.window(), (Window{3, 2, 7, 4}));
  ExpectOutsideUntouched();
}

TEST(ScreenTest, EveryByteOfALineIsACharacterCrAndLfIncluded) {
  Screen screen;
  screen.WriteLine("a\x1b\r\nb\rc\nd");
  EXPECT_EQ(screen.RowText(1, 1, 9), "a\x1b\r\nb\rc\nd");
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(ScreenTest, DirectAttributeWritesKeepTheCharacter) {
  Screen screen;
  screen.Write("AB");
  screen.PutAttribute(2, 1, 8);
  screen.PutAttribute(81, 1, 8);  // off the screen: ignored
  EXPECT_EQ(screen.cell(1, 1), (Cell{'A', 7}));
  EXPECT_EQ(screen.cell(2, 1), (Cell{'B', 8}));
  EXPECT_EQ(screen.cursor_column(), 3);  // no cursor involved
}

}  // namespace
}  // namespace platform
