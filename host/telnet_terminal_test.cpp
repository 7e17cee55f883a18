#include "telnet_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav {
namespace {

constexpr char kIac = '\xff';

// The clock stands at 0 here, so no wait for the rest of an ESC sequence can run out. Taking all
// lines also leaves the queue empty for the next call.
std::vector<TelnetTerminal::TypedLine> Type(TelnetTerminal& term, const std::string& bytes) {
  term.Receive(bytes.data(), bytes.size(), 0);
  std::vector<TelnetTerminal::TypedLine> lines;
  TelnetTerminal::TypedLine line;
  while (term.TakeLine(line)) lines.push_back(line);
  return lines;
}

TEST(TelnetTerminal, AsksForCharacterModeEightBitsTheWindowSizeAndTheTerminalType) {
  TelnetTerminal term(250, 16);
  term.Start();
  EXPECT_EQ(term.Output(), std::string("\xff\xfb\x01"   // WILL ECHO
                                       "\xff\xfb\x03"   // WILL SGA
                                       "\xff\xfb\x00"   // WILL BINARY
                                       "\xff\xfd\x00"   // DO BINARY
                                       "\xff\xfd\x1f"   // DO NAWS
                                       "\xff\xfd\x18",  // DO TTYPE
                                       18));
  term.Sent(term.Output().size());
  Type(term, std::string("\xff\xfd\x00\xff\xfb\x00", 6));  // DO and WILL BINARY: no more words
  EXPECT_EQ(term.Output(), "");
  term.Sent(term.Output().size());
  Type(term, "\xff\xfb\x18");  // WILL TTYPE: asked for its name
  EXPECT_EQ(term.Output(), std::string("\xff\xfa\x18\x01\xff\xf0"));
  EXPECT_FALSE(term.TerminalTypeKnown());
  Type(term, std::string("\xff\xfa\x18\x00xterm-256color\xff\xf0", 20));
  EXPECT_TRUE(term.TerminalTypeKnown());
  EXPECT_EQ(term.TerminalType(), "XTERM-256COLOR");
}

TEST(TelnetTerminal, AClientThatRefusesEightBitsTypesAndReadsAsBefore) {
  TelnetTerminal term(250, 16);
  term.Start();
  term.Sent(term.Output().size());
  auto lines = Type(term, std::string("\xff\xfe\x00\xff\xfc\x00", 6) +  // DONT, WONT BINARY
                              "Zo\xc3\xab\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Zo\x89");
  EXPECT_FALSE(term.failed());
  term.Sent(term.Output().size());
  term.ShowHostText("Zo\x89", false);
  EXPECT_NE(term.Output().find("Zo\xc3\xab\r\n"), std::string::npos);
}

TEST(TelnetTerminal, ASubnegotiationPastItsBoundBreaksTheProtocolAndNothingAfterItIsTyped) {
  constexpr size_t kBound = TelnetTerminal::kLongestSubnegotiation;
  const std::string sb = "\xff\xfa\x18";  // its option byte is one of the bytes bounded
  const std::string se = "\xff\xf0";
  struct Case {
    std::string sent;
    size_t chunk;  // the bytes come in pieces of this size, as a server reads them
    bool breaks;
    std::string typed = "ok";  // the line that follows, unless it breaks
  };
  const std::vector<Case> cases = {
      {sb + std::string(200000, 'x') + "\r\n", 4096, true},  // never ends
      {sb + std::string(kBound, 'x') + se + "ok\r\n", 1000, true},
      {sb + std::string(kBound - 1, 'x') + se + "ok\r\n", 1000, false},
      {sb + std::string(kBound - 3, 'x') + "\xff\xff\xff\xff" + se + "ok\r\n", 7, false},  // 255s
      // IAC SB in a subnegotiation ends it and begins the next, which has a bound of its own
      {sb + "\xff\xfa\x1f" + std::string(kBound - 1, 'x') + se + "ok\r\n", 4096, false},
      // typed bytes, a 255 among them, are bounded only by the line's limit
      {std::string(3 * kBound, 'y') + "\xff\xff\r\n", 4096, false, std::string(250, 'y')},
  };
  for (const Case& c : cases) {
    TelnetTerminal term(250, 16);
    term.Start();
    std::vector<TelnetTerminal::TypedLine> lines;
    for (size_t at = 0; at < c.sent.size(); at += c.chunk) {
      for (auto& line : Type(term, c.sent.substr(at, c.chunk))) lines.push_back(line);
    }
    EXPECT_EQ(term.failed(), c.breaks) << c.sent.size();
    ASSERT_EQ(lines.size(), c.breaks ? 0u : 1u) << c.sent.size();
    if (!c.breaks) {
      EXPECT_EQ(lines[0].text, c.typed) << c.sent.size();
    }
  }
}

TEST(TelnetTerminal, EditsTheLineAndEndsItAtEveryKindOfLineEnd) {
  struct Case {
    std::string typed;
    std::vector<std::string> lines;
  };
  // CR LF, CR NUL, CR alone and LF alone each end one line, and the second byte of a pair must not
  // add an empty one. Some literals are split because a following "c" or "a" would be read as part
  // of the hex escape.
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
       {"abc"}},                             // Ctrl-U
      {"a\x07\x12\x18\x1a\tb\r\n", {"ab"}},  // control bytes go into no line
      {"abx\xff\xf7"
       "c\xff\xf8"
       "abc\r\n",
       {"abc"}},  // IAC EC, IAC EL
      {"\r\n\r\n", {"", ""}},
  };

  for (const Case& c : cases) {
    // A fresh terminal for each case, so that no half-typed text or history carries over.
    TelnetTerminal term(250, 16);
    std::vector<std::string> got;
    for (const auto& line : Type(term, c.typed)) got.push_back(line.text);
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.typed);
    EXPECT_FALSE(term.ended());
  }
}

TEST(TelnetTerminal, CtrlCOrCtrlDOnAnEmptyLineEndsTheSession) {
  // The last of these is IAC IP, which must act as Ctrl-C does.
  for (const std::string typed : {"abc\x03", "\x04", "\xff\xf4"}) {
    TelnetTerminal term(250, 16);
    Type(term, typed);
    EXPECT_TRUE(term.ended()) << testing::PrintToString(typed);
  }
  TelnetTerminal term(250, 16);
  // With text on the line Ctrl-D is no end of session.
  Type(term, "abc\x04");
  EXPECT_FALSE(term.ended());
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
  // The byte 0x89 is turned into UTF-8 for the editor and back for the line, and must come through
  // unchanged and not lossy.
  lines = Type(cp437, "Zo\x89\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Zo\x89");
  EXPECT_FALSE(lines[0].lossy);
  cp437.Sent(cp437.Output().size());
  cp437.ShowHostText("Zo\x89 \xff", false);
  // On the wire the single byte 255 is doubled, or the client would take it for the start of a
  // command.
  EXPECT_NE(cp437.Output().find(std::string("Zo\x89 ") + kIac + kIac + "\r\n"), std::string::npos);
  cp437.Sent(cp437.Output().size());
  // This is the smiling face, which code page 437 shows for byte 1, so a plain table lookup would
  // send that control byte.
  cp437.Show("\xe2\x98\xba");  // a glyph of a control byte never goes out as the byte
  EXPECT_EQ(cp437.Output().find('\x01'), std::string::npos);
}

TEST(TelnetTerminal, LinesAreBoundedInLengthAndInNumber) {
  TelnetTerminal term(5, 2);
  auto lines = Type(term, "abcdefgh\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "abcde");  // cut at the bound
  // A line that was cut is still delivered, so it does not count as dropped.
  EXPECT_EQ(term.TakeDroppedLines(), 0u);
  // Receive is called directly so that the lines stay queued: "1" and "2" fill the two places, "3"
  // and "4" are dropped.
  term.Receive("1\r2\r3\r4\r", 8, 0);  // four lines before the first is taken
  EXPECT_EQ(term.TakeDroppedLines(), 2u);
  // Typing nothing only collects the two lines that were kept.
  EXPECT_EQ(Type(term, "").size(), 2u);
}

TEST(TelnetTerminal, AWindowOfAnotherSizeWrapsTextsAtItsWidthAndRedrawsTheLine) {
  TelnetTerminal term(250, 16);
  term.SetPrompt("Ann> ");
  Type(term, "hello");
  term.Sent(term.Output().size());
  Type(term, std::string("\xff\xfa\x1f\x00\x1e\x00\x18\xff\xf0", 9));  // 30 x 24
  EXPECT_EQ(term.Width(), 30);
  // The cursor ends behind the text: 5 columns of prompt and 5 of "hello" make the 10 it moves
  // right.
  EXPECT_EQ(term.Output(), "\rAnn> hello\033[K\r\033[10C");
  term.Sent(term.Output().size());
  term.ShowHostText("one two three four five six seven eight", false);
  // The first row takes 27 columns; " seven" would make it 33, more than the 30 there are.
  EXPECT_EQ(term.Output(),
            "\r\033[Kone two three four five six\r\nseven eight\r\n\rAnn> hello\033[K\r\033[10C");
  term.Sent(term.Output().size());
  Type(term, std::string(40, 'x'));  // longer than the row: the end of it is shown
  const std::string row = term.Output();
  ASSERT_TRUE(row.starts_with("\rAnn> ")) << row;
  // The carriage return and the prompt take 6 bytes, so the count starts at index 6. At most 30 -
  // 5 - 1 = 24 characters fit there, and "hello" has scrolled out on the left.
  const size_t shown = row.find_first_not_of('x', 6) - 6;
  EXPECT_GT(shown, 10u) << row;
  EXPECT_LE(shown, 24u) << row;  // the row behind the prompt, its last column left free
}

}  // namespace
}  // namespace kav
