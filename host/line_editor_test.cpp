/*
 * Drives LineEditor with byte strings and invented times, so no terminal or clock is needed and
 * the ESC timing is exact. Type feeds a list of key bursts and gathers what came out; the tests
 * then compare the line, the cursor, the lines sent or the drawn text. Where one editor serves
 * several steps, each step builds on the state that the earlier ones left.
 */
#include "line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav {
namespace {

// Bytes as the terminal sends them, and the time (ms) they come at.
struct Typed {
  // One element is one call of Feed, so splitting a sequence over two elements tests a sequence
  // split between reads.
  std::string bytes;
  int64_t at = 0;
};

struct Outcome {
  std::vector<std::string> lines;
  bool ended = false;
};

Outcome Type(LineEditor& editor, const std::vector<Typed>& keys) {
  Outcome out;
  for (const Typed& k : keys) {
    LineEditor::Result r = editor.Feed(k.bytes, k.at);
    // Appended, since a single burst can hold several Enters and later bursts can add more.
    out.lines.insert(out.lines.end(), r.lines.begin(), r.lines.end());
    out.ended = out.ended || r.ended;
  }
  return out;
}

// The first moment at which a waiting ESC is dropped: Feed wants more than kEscapeWaitMs to have
// passed, so 51 ms for an ESC at 0.
constexpr int64_t kLater = LineEditor::kEscapeWaitMs + 1;

TEST(ChatLineEditor, KeysEditTheLine) {
  struct Case {
    const char* what;
    std::vector<Typed> keys;
    std::string line;
    // In bytes, as cursor() gives it: past a two-byte character it has grown by 2.
    size_t cursor;
  };
  // Some literals are broken after \xAB because a hex escape takes in all hex digits that follow;
  // a 'b' or 'a' written directly behind it would become part of the number.
  const Case cases[] = {
      {"typing", {{"/bj on"}}, "/bj on", 6},
      {"Left twice and a character", {{"/bj n"}, {"\033[D"}, {"o"}}, "/bj on", 5},
      {"Left, Right in SS3 form", {{"ab"}, {"\033OD\033OD\033OC"}}, "ab", 1},
      {"Left at the start stays", {{"a\033[D\033[D"}}, "a", 0},
      {"Home and End (CSI H/F, ESC [1~ / [4~, Ctrl-A / Ctrl-E)",
       {{"bc\033[Ha\033[F!\033[1~<\033[4~>\x01[\x05]"}},
       "[<abc!>]",
       8},
      {"Delete under the cursor", {{"abc\033[H\033[3~"}}, "bc", 0},
      {"Backspace takes a whole UTF-8 character", {{"Zo\xC3\xAB\x7F"}}, "Zo", 2},
      {"Left over a UTF-8 character",
       {{"\xC3\xAB"
         "b\033[D\033[D"
         "a"}},
       "a\xC3\xAB"
       "b",
       1},
      {"Ctrl-U takes what is before the cursor", {{"/bj xx cd\033[D\033[D\x15"}}, "cd", 0},
      {"Ctrl-K takes what is after it",
       {{"/bj cd junk\033[D\033[D\033[D\033[D\033[D\x0B"}},
       "/bj cd",
       6},
      {"Ctrl-W takes the word before it", {{"/bj hit  \x17"}}, "/bj ", 4},
      {"Ctrl-D deletes when the line is not empty", {{"ab\x01\x04"}}, "b", 0},
      {"a modifier in a sequence (Ctrl-Left)", {{"ab\033[1;5D"}}, "ab", 1},
      {"an unknown sequence changes nothing", {{"ab\033[2~\033[15~"}}, "ab", 2},
      {"other control bytes are left out", {{"a\x07\tb"}}, "ab", 2},
      // ESC: alone, then a key however much later; never part of what follows it.
      {"ESC, a pause, then the line", {{"\033", 0}, {"/bj cd", 1000}}, "/bj cd", 6},
      {"ESC and another key at once (Alt and a key)", {{"\033/bj cd"}}, "/bj cd", 6},
      {"ESC, then '[' after the wait: a character", {{"\033", 0}, {"[x", kLater}}, "[x", 2},
      {"ESC ESC and a sequence", {{"ab"}, {"\033\033[D", 0}}, "ab", 1},
      {"a sequence split between reads within the wait",
       {{"ab"}, {"\033[", 0}, {"D", 10}},
       "ab",
       1},
      {"a sequence cut short: the rest is typed", {{"\033[", 0}, {"1x", kLater}}, "1x", 2},
      {"the wait passing with nothing read ends a lone ESC",
       {{"\033", 0}, {"", kLater}, {"[D", kLater + 1}},
       "[D",
       2},
  };
  for (const Case& c : cases) {
    // A new editor per case, so no history or half-finished sequence carries over.
    LineEditor editor;
    Outcome out = Type(editor, c.keys);
    EXPECT_EQ(editor.line(), c.line) << c.what;
    EXPECT_EQ(editor.cursor(), c.cursor) << c.what;
    EXPECT_TRUE(out.lines.empty()) << c.what;
    EXPECT_FALSE(out.ended) << c.what;
  }
}

TEST(ChatLineEditor, EnterEndsLinesAndCtrlCOrCtrlDOnAnEmptyLineEndTheInput) {
  LineEditor editor;
  // Three lines from four line-end bytes: "\r\n" counts once, and the last '\r' ends an empty
  // line, which is still reported.
  Outcome out = Type(editor, {{"/bj on\r/bj cd\r\n\r"}});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"/bj on", "/bj cd", ""}));
  EXPECT_FALSE(out.ended);
  EXPECT_EQ(editor.line(), "");

  // The Enter before it left the line empty, so here Ctrl-D ends the input instead of deleting.
  EXPECT_TRUE(Type(editor, {{"\x04"}}).ended);
  LineEditor other;
  // Ctrl-C ends the input without sending the half-written line.
  out = Type(other, {{"half\x03"}});
  EXPECT_TRUE(out.ended);
  EXPECT_TRUE(out.lines.empty());
}

TEST(ChatLineEditor, UpAndDownGoThroughTheLinesSentAndBackToTheDraft) {
  LineEditor editor;
  // Five Enters leave three history entries: "/bj cd", "/bj on" and "/bj hand". "draft" has no
  // Enter and must come back after the last Down.
  Type(editor, {{"/bj cd\r/bj on\r/bj on\r   \r/bj hand\rdraft"}});
  const std::string up = "\033[A", down = "\033[B";
  struct Step {
    std::string keys;
    std::string line;
  };
  // Blank lines and a line sent twice in a row are kept once.
  const Step steps[] = {
      {up, "/bj hand"}, {up, "/bj on"},       {up, "/bj cd"},     {up, "/bj cd"},
      {down, "/bj on"}, {"\x0E", "/bj hand"}, {"\x10", "/bj on"}, {down, "/bj hand"},
      {down, "draft"},  {down, "draft"},
  };
  // The steps share one editor. Starting behind the three entries, the position goes 2, 1, 0, 0,
  // 1, 2, 1, 2, 3, 3: the repeats are Up at the oldest entry and Down at the draft. \x0E and \x10
  // are Ctrl-N and Ctrl-P.
  for (const Step& s : steps) {
    Type(editor, {{s.keys}});
    EXPECT_EQ(editor.line(), s.line) << "after " << s.line;
    EXPECT_EQ(editor.cursor(), s.line.size());
  }
  // A recalled line is edited and sent like a typed one.
  Outcome out = Type(editor, {{up + up +
                               "\x7F\x7F"
                               "cd\r"}});
  // Two Ups reach "/bj on", two Backspaces leave "/bj ", and "cd" completes it.
  EXPECT_EQ(out.lines, std::vector<std::string>{"/bj cd"});
  // The line was remembered although the oldest entry has the same text; only a repeat of the
  // newest one, here "/bj hand", is left out.
  Type(editor, {{up}});
  EXPECT_EQ(editor.line(), "/bj cd");
}

TEST(ChatLineEditor, TheHistoryKeepsTheNewestLines) {
  LineEditor editor;
  for (size_t i = 0; i <= LineEditor::kHistoryLength; ++i) {
    Type(editor, {{"line " + std::to_string(i) + "\r"}});
  }
  for (size_t i = 0; i < LineEditor::kHistoryLength + 5; ++i) Type(editor, {{"\033[A"}});
  EXPECT_EQ(editor.line(), "line 1");
}

TEST(ChatLineEditor, AnEscWaitsOnlyItsTime) {
  LineEditor editor;
  EXPECT_EQ(editor.WaitLimit(0), -1);
  Type(editor, {{"\033", 100}});
  EXPECT_GT(editor.WaitLimit(100), 0);
  EXPECT_LE(editor.WaitLimit(100), LineEditor::kEscapeWaitMs + 1);
  // At 156 the time of the ESC from 100 is over, and the limit is 0 rather than negative.
  EXPECT_EQ(editor.WaitLimit(100 + kLater + 5), 0);
  // Feeding nothing at 151 is enough to drop the ESC, so there is nothing left to wait for.
  Type(editor, {{"", 100 + kLater}});
  EXPECT_EQ(editor.WaitLimit(100 + kLater), -1);
}

TEST(ChatLineEditor, DrawShowsThePartOfTheLineAroundTheCursor) {
  LineEditor editor;
  // The prompt takes 5 columns, so with an empty line the cursor goes 5 to the right.
  EXPECT_EQ(editor.Draw("Ann> ", 80),
            "\r"
            "Ann> \033[K\r\033[5C");
  Type(editor, {{"Zo\xC3\xAB"}});
  // Four bytes but three characters: the cursor column is 5 + 3 = 8.
  EXPECT_EQ(editor.Draw("Ann> ", 80),
            "\r"
            "Ann> Zo\xC3\xAB\033[K\r\033[8C");
  EXPECT_EQ(editor.Draw("Ann> ", 0),
            "\r"
            "Ann> Zo\xC3\xAB\033[K\r\033[8C");

  // 15 columns: the prompt and 9 characters, the last column left free.
  LineEditor wide;
  Type(wide, {{"abcdefghijkl"}});
  // Nine places remain for text, and the cursor behind the last of 12 characters needs one of
  // them. So the line is shown from its fifth character, and the cursor stands at 5 + 12 - 4 = 13.
  EXPECT_EQ(wide.Draw("Ann> ", 15),
            "\r"
            "Ann> efghijkl\033[K\r\033[13C");
  Type(wide, {{"\033[H"}});
  // Home brings the view back to the start; now the cursor is on a character and nine of them fit.
  EXPECT_EQ(wide.Draw("Ann> ", 15),
            "\r"
            "Ann> abcdefghi\033[K\r\033[5C");
  Type(wide, {{"\033[C\033[C"}});  // the shown part stays while the cursor is in it
  // The cursor is 2 characters in, so it stands at column 7 and the text does not move.
  EXPECT_EQ(wide.Draw("Ann> ", 15),
            "\r"
            "Ann> abcdefghi\033[K\r\033[7C");

  // A prompt wider than half the row gives way.
  EXPECT_EQ(wide.Draw("A rather long name here> ", 30),
            "\r"
            "> abcdefghijkl\033[K\r\033[4C");
}

}  // namespace
}  // namespace kav
