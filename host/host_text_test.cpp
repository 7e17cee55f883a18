#include "host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kav {
namespace {

TEST(KavsimRender, CardsAreRedAndBlackOnLightGrey) {
  EXPECT_EQ(RenderText("^H^eAH^A^k ", Colour::kAnsi),
            "\033[0;31;47mAH\033[0;92;40m \033[0m");
  EXPECT_EQ(RenderText("^H^aKS^A^k ", Colour::kAnsi),
            "\033[0;30;47mKS\033[0;92;40m \033[0m");
}

TEST(KavsimRender, LowerCaseSetsTheForegroundUpperCaseTheBackgroundAndBlink) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"^A^nhi", "\033[0;95;40mhi\033[0m"},       // light magenta on black
      {"^A^pname", "\033[0;97;40mname\033[0m"},   // white
      {"^A^ohelp", "\033[0;93;40mhelp\033[0m"},   // yellow
      {"^bx", "\033[0;34;40mx\033[0m"},           // blue, background as it stood
      {"^I^nYou busted!", "\033[0;5;95;40mYou busted!\033[0m"},
      {"^P^ax", "\033[0;5;30;47mx\033[0m"},       // blinking on light grey
      {"^zx", "\033[0;37;40mx\033[0m"},           // a code without a colour still takes no room
      {"plain", "plain"},                         // no code, no escape sequence
      {"5^3 ^", "5^3 ^"},                         // a caret before a non-letter is a caret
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

TEST(KavsimRender, PlainTextIsWhatAReaderSees) {
  EXPECT_EQ(PlainText("^A^mThe ^A^pBlackjack Dealer"), "The Blackjack Dealer");
  EXPECT_EQ(PlainText("BJ\blackjack Dealer"), "Blackjack Dealer");
  EXPECT_EQ(PlainText("^I^pfined^A you ^l300^n CyberDollars!"), "fined you 300 CyberDollars!");
  EXPECT_EQ(PlainText("^A^pDealer ^A^nstays.\r\n"), "Dealer stays.\r\n");
}

TEST(KavsimRender, TypedTextIsTakenIntoTheHostsCharacterSet) {
  EXPECT_EQ(FromTerminalText("café ½"), "caf\x82 \xab");
  EXPECT_EQ(FromTerminalText("日本"), "??");
  EXPECT_EQ(FromTerminalText("a\xff" "b"), "a?b");  // not UTF-8
  EXPECT_EQ(FromTerminalText("/bj hit 2"), "/bj hit 2");
}

}  // namespace
}  // namespace kav
