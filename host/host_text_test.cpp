#include "host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kav {
namespace {

TEST(KavsimRender, CardsAreRedAndBlackOnLightGrey) {
  EXPECT_EQ(RenderText("^H^eAH^A^k ", Colour::kAnsi), "\033[0;31;47mAH\033[0;92;40m \033[0m");
  EXPECT_EQ(RenderText("^H^aKS^A^k ", Colour::kAnsi), "\033[0;30;47mKS\033[0;92;40m \033[0m");
}

TEST(KavsimRender, LowerCaseSetsTheForegroundUpperCaseTheBackgroundAndBlink) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"^A^nhi", "\033[0;95;40mhi\033[0m"},      // light magenta on black
      {"^A^pname", "\033[0;97;40mname\033[0m"},  // white
      {"^A^ohelp", "\033[0;93;40mhelp\033[0m"},  // yellow
      {"^bx", "\033[0;34;40mx\033[0m"},          // blue, background as it stood
      {"^I^nYou busted!", "\033[0;5;95;40mYou busted!\033[0m"},
      {"^P^ax", "\033[0;5;30;47mx\033[0m"},  // blinking on light grey
      {"^zx", "\033[0;37;40mx\033[0m"},      // a code without a colour still takes no room
      {"plain", "plain"},                    // no code, no escape sequence
      {"5^3 ^", "5^3 ^"},                    // a caret before a non-letter is a caret
  };
  for (const Case& c : cases) EXPECT_EQ(RenderText(c.text, Colour::kAnsi), c.shown) << c.text;
}

TEST(KavsimRender, LineBreaksBellAndBackspace) {
  EXPECT_EQ(RenderText("a\r\nb\rc\nd", Colour::kNone), "a\nb\nc\nd");
  EXPECT_EQ(RenderText("^A^nx\r\ny", Colour::kAnsi),
            "\033[0;95;40mx\033[0m\n\033[0;95;40my\033[0m");  // colours do not run past the break
  EXPECT_EQ(RenderText("\a^I^nHurry", Colour::kAnsi), "\a\033[0;5;95;40mHurry\033[0m");
  EXPECT_EQ(RenderText("\a^I^nHurry", Colour::kNone), "Hurry");
  EXPECT_EQ(RenderText("BJ\blackjack Dealer", Colour::kNone), "Blackjack Dealer");
  EXPECT_EQ(RenderText("\bx\n\by", Colour::kNone), "x\ny");  // nothing to take back
}

TEST(KavsimRender, OtherBytesShowAsTheirGlyphsAndNeverReachTheTerminalRaw) {
  EXPECT_EQ(RenderText("\x1b[2J", Colour::kNone), "←[2J");
  EXPECT_EQ(RenderText("\x01\x7f", Colour::kNone), "☺⌂");
  EXPECT_EQ(RenderText("\xc9\xcd\xbb caf\x82", Colour::kNone), "╔═╗ café");
  EXPECT_EQ(RenderText("\x9b\x90", Colour::kNone), "¢É");  // C1 bytes are glyphs too
  EXPECT_EQ(RenderText("a\tb", Colour::kNone), "a\tb");
}

TEST(KavsimRender, LinesWrapAtTheLastBlankThatFits) {
  struct Case {
    const char* text;
    int width;
    const char* shown;
  };
  const Case cases[] = {
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"the quick brown fox", 9, "the quick\nbrown fox"},  // the blank at the edge goes
      {"abcdefghijkl", 5, "abcde\nfghij\nkl"},             // a word wider than the line
      {"ab cdefghijkl", 5, "ab\ncdefg\nhijkl"},
      {"ab\r\ncd ef", 5, "ab\ncd ef"},    // a break starts the count again
      {"^A^nabc ^A^pdef", 7, "abc def"},  // codes take no room
      {"BJ\blackjack", 9, "Blackjack"},   // nor does what a backspace took
      {"a\tbcd efg", 12, "a\tbcd\nefg"},  // a tab reaches column 8
      {"short", 0, "short"},              // width 0: no wrapping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderText(c.text, Colour::kNone, c.width), c.shown) << c.text << " / " << c.width;
  }
}

TEST(KavsimRender, AWrappedLineGoesOnInItsColour) {
  EXPECT_EQ(RenderText("^A^nthe quick brown", Colour::kAnsi, 10),
            "\033[0;95;40mthe quick\033[0m\n\033[0;95;40mbrown\033[0m");
  EXPECT_EQ(RenderText("^I^pab ^H^ecd", Colour::kAnsi, 3),
            "\033[0;5;97;40mab\033[0m\n\033[0;31;47mcd\033[0m");
}

TEST(KavsimRender, SeveralTextsEachStartInTheDefaultColour) {
  EXPECT_EQ(RenderTexts({"^A^nx", "y"}, Colour::kAnsi), "\033[0;95;40mx\033[0my");
  EXPECT_EQ(RenderTexts({"a", "\bb"}, Colour::kNone), "ab");  // a backspace stays in its text
  EXPECT_EQ(RenderTexts({"Ann", ": ", "hello there"}, Colour::kNone, 12), "Ann: hello\nthere");
}

TEST(KavsimRender, PlainTextIsWhatAReaderSees) {
  EXPECT_EQ(PlainText("^A^mThe ^A^pBlackjack Dealer"), "The Blackjack Dealer");
  EXPECT_EQ(PlainText("BJ\blackjack Dealer"), "Blackjack Dealer");
  EXPECT_EQ(PlainText("^I^pfined^A you ^l300^n CyberDollars!"), "fined you 300 CyberDollars!");
  EXPECT_EQ(PlainText("^A^pDealer ^A^nstays.\r\n"), "Dealer stays.\r\n");
}

TEST(KavsimRender, TypedTextIsTakenIntoTheHostsCharacterSet) {
  EXPECT_EQ(FromTerminalText("café ½"), "caf\x82 \xab");
  EXPECT_EQ(FromTerminalText("日本"), "??");
  EXPECT_EQ(FromTerminalText("a\xff"
                             "b"),
            "a?b");  // not UTF-8
  EXPECT_EQ(FromTerminalText("/bj hit 2"), "/bj hit 2");
  EXPECT_EQ(FromTerminalText("Zoë Ünal ¡olé! Ωµ"), "Zo\x89 \x9anal \xadol\x82! \xea\xe6");
  EXPECT_EQ(FromTerminalText("Ζωή Ковач ß"), "??? ????? \xe1");  // Greek has a few, Cyrillic none
}

TEST(KavsimRender, HostBytesGoBackToTheSameCharacters) {
  EXPECT_EQ(ToTerminalText("Zo\x89 \x9anal"), "Zoë Ünal");
  EXPECT_EQ(ToTerminalText("^A\x1b\r"), "^A←♪");  // nothing acted on
  std::string every;
  for (int b = 32; b < 256; ++b) {
    if (b != 127) every += static_cast<char>(b);
  }
  EXPECT_EQ(FromTerminalText(ToTerminalText(every)), every);
}

}  // namespace
}  // namespace kav
