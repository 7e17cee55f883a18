#include "telnet_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav {
namespace {

constexpr char kIac = '\xff';

std::vector<TelnetTerminal::TypedLine> Type(TelnetTerminal& term, const std::string& bytes) {
  term.Receive(bytes.data(), bytes.size(), 0);
  std::vector<TelnetTerminal::TypedLine> lines;
  TelnetTerminal::TypedLine line;
  while (term.TakeLine(line)) lines.push_back(line);
  return lines;
}

TEST(TelnetTerminal, AsksForCharacterModeTheWindowSizeAndTheTerminalType) {
  TelnetTerminal term(250, 16);
  term.Start();
  EXPECT_EQ(term.Output(), std::string("\xff\xfb\x01"    // WILL ECHO
                                       "\xff\xfb\x03"    // WILL SGA
                                       "\xff\xfd\x1f"    // DO NAWS
                                       "\xff\xfd\x18"))  // DO TTYPE
      << "";
  term.Sent(term.Output().size());
  Type(term, "\xff\xfb\x18");  // WILL TTYPE: asked for its name
  EXPECT_EQ(term.Output(), std::string("\xff\xfa\x18\x01\xff\xf0"));
  EXPECT_FALSE(term.TerminalTypeKnown());
  Type(term, std::string("\xff\xfa\x18\x00xterm-256color\xff\xf0", 20));
  EXPECT_TRUE(term.TerminalTypeKnown());
  EXPECT_EQ(term.TerminalType(), "XTERM-256COLOR");
}

TEST(TelnetTerminal, EditsTheLineAndEndsItAtEveryKindOfLineEnd) {
  struct Case {
    std::string typed;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"abc\r\n", {"abc"}},
      {std::string("abc\r\0def\r", 9), {"abc", "def"}},
      {"abc\ndef\n", {"abc", "def"}},
      {"abx\x7f"
       "c\r\n",
       {"abc"}},                // DEL
      {"abx\bc\r\n", {"abc"}},  // backspace
      {"junk\x15"
       "abc\r\n",
       {"abc"}},  // Ctrl-U
      {"junk\x1b"
       "abc\r\n",
       {"abc"}},                         // a lone ESC, then a key
      {"ab\x1b[Dc\x1bOA\r\n", {"abc"}},  // arrow keys are skipped
      {"a\x01\x02\x07\tb\r\n", {"ab"}},  // control bytes go into no line
      {"abx\xff\xf7"
       "c\xff\xf8"
       "abc\r\n",
       {"abc"}},  // IAC EC, IAC EL
      {"\r\n\r\n", {"", ""}},
  };
  for (const Case& c : cases) {
    TelnetTerminal term(250, 16);
    std::vector<std::string> got;
    for (const auto& line : Type(term, c.typed)) got.push_back(line.text);
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.typed);
    EXPECT_FALSE(term.ended());
  }
}

TEST(TelnetTerminal, CtrlCOrCtrlDOnAnEmptyLineEndsTheSession) {
  for (const std::string typed : {"abc\x03", "\x04", "\xff\xf4"}) {
    TelnetTerminal term(250, 16);
    Type(term, typed);
    EXPECT_TRUE(term.ended()) << testing::PrintToString(typed);
  }
  TelnetTerminal term(250, 16);
  Type(term, "abc\x04");
  EXPECT_FALSE(term.ended());
}

TEST(TelnetTerminal, AnEscapeAloneClearsTheLineAfterAQuarterOfASecond) {
  TelnetTerminal term(250, 16);
  Type(term, "junk\x1b");
  term.Tick(100);
  Type(term, "");
  term.Tick(300);
  auto lines = Type(term, "ok\r");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ok");
}

TEST(TelnetTerminal, TypedTextIsTakenIntoTheHostsCharacterSetAndShownBackInTheUsers) {
  TelnetTerminal utf8(250, 16);
  auto lines = Type(utf8, "Zo\xc3\xab \xe2\x82\xac\r\n");  // "Zoë €": no euro in code page 437
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Zo\x89 ?");
  EXPECT_TRUE(lines[0].lossy);
  EXPECT_NE(utf8.Output().find("Zo\xc3\xab"), std::string::npos);  // the echo
  utf8.Sent(utf8.Output().size());
  utf8.ShowHostText("Zo\x89 \xff", false);  // 255 is a non-breaking blank, sent as IAC IAC
  EXPECT_NE(utf8.Output().find("Zo\xc3\xab \xc2\xa0\r\n"), std::string::npos);

  TelnetTerminal cp437(250, 16);
  cp437.SetCharset(TelnetTerminal::Charset::kCp437);
  lines = Type(cp437, "Zo\x89\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Zo\x89");
  EXPECT_FALSE(lines[0].lossy);
  cp437.Sent(cp437.Output().size());
  cp437.ShowHostText("Zo\x89 \xff", false);
  EXPECT_NE(cp437.Output().find(std::string("Zo\x89 ") + kIac + kIac + "\r\n"), std::string::npos);
  cp437.Sent(cp437.Output().size());
  cp437.Show("\xe2\x98\xba");  // a glyph of a control byte never goes out as the byte
  EXPECT_EQ(cp437.Output().find('\x01'), std::string::npos);
}

TEST(TelnetTerminal, LinesAreBoundedInLengthAndInNumber) {
  TelnetTerminal term(5, 2);
  auto lines = Type(term, "abcdefgh\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "abcde");
  EXPECT_NE(term.Output().find('\a'), std::string::npos);
  EXPECT_EQ(term.TakeDroppedLines(), 0u);
  term.Receive("1\r2\r3\r4\r", 8, 0);  // four lines before the first is taken
  EXPECT_EQ(term.TakeDroppedLines(), 2u);
  EXPECT_EQ(Type(term, "").size(), 2u);
}

TEST(TelnetTerminal, AWindowOfAnotherSizeWrapsTextsAtItsWidthAndRedrawsTheLine) {
  TelnetTerminal term(250, 16);
  term.SetPrompt("Ann> ");
  Type(term, "hello");
  term.Sent(term.Output().size());
  Type(term, std::string("\xff\xfa\x1f\x00\x1e\x00\x18\xff\xf0", 9));  // 30 x 24
  EXPECT_EQ(term.Width(), 30);
  EXPECT_EQ(term.Output(), "\r\033[KAnn> hello");
  term.Sent(term.Output().size());
  term.ShowHostText("one two three four five six seven eight", false);
  EXPECT_EQ(term.Output(), "\r\033[Kone two three four five six\r\nseven eight\r\nAnn> hello");
  term.Sent(term.Output().size());
  Type(term, std::string(40, 'x'));  // longer than the row: it moves on by half a row at a time
  const std::string out = term.Output();
  EXPECT_LT(out.size(), 200u) << "a redraw for every key";
  const std::string row = out.substr(out.rfind("\r\033[K"));
  ASSERT_TRUE(row.starts_with("\r\033[KAnn> xxxxxxxxxx")) << row;
  EXPECT_EQ(row.find_first_not_of('x', 9), std::string::npos) << row;
  EXPECT_LT(row.size() - 9, 24u) << row;  // within the row behind the prompt
}

}  // namespace
}  // namespace kav
