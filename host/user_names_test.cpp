#include "user_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kav {
namespace {

TEST(UserNames, TheHostTakesNamesOfItsCharacterSet) {
  struct Case {
    const char* typed;
    const char* host;  // the name in code page 437
  };
  const Case cases[] = {
      {"Ann", "Ann"},
      {"Zoë", "Zo\x89"},
      {"Jörg Müller", "J\x94rg M\x81ller"},
      {"What?", "What?"},  // a question mark of its own
      {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwxyz1234"},  // 30
      {"ÄÖÜäöüßÉéèêâàåçñ½¼«»░▒▓",
       "\x8e\x99\x9a\x84\x94\x81\xe1\x90\x82\x8a\x88\x83\x85\x86\x87"
       "\xa4\xab\xac\xae\xaf\xb0\xb1\xb2"},  // 23 characters, 46 bytes
      {"Blackjack", "Blackjack"},
      {"Dealer", "Dealer"},
      {"Blackjack Dealer's Friend", "Blackjack Dealer's Friend"},
      {"^pBob", "^pBob"},  // colours of his own in his name
      {"bjorn", "bjorn"},  // only the dealer's mark in capitals is his
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(CheckUserName(c.typed, &host), std::nullopt) << c.typed;
    EXPECT_EQ(host, c.host) << c.typed;
  }
}

TEST(UserNames, EachRefusalHasItsSentence) {
  const std::string not_in_charset(kNameNotInCharset);
  const std::string length = "A name has 1 to 30 characters; choose another.";
  const std::string control = "A name holds no control characters; choose another.";
  const std::string mark = "Names beginning with \"BJ\" mark the dealer's node; choose another.";
  const std::string dealer =
      "That name reads as the dealer's (Blackjack Dealer), and the dealer's is his alone; "
      "choose another.";
  struct Case {
    const char* typed;
    const std::string& refusal;
  };
  const Case cases[] = {
      {"Łukasz", not_in_charset},
      {"李雷", not_in_charset},
      {"Zoë☺", not_in_charset},     // the glyph of a control byte is no character of a name
      {"Ann\xc3", not_in_charset},  // UTF-8 cut short
      {"", length},
      {"abcdefghijklmnopqrstuvwxyz12345", length},
      {"Ann\tLee", control},
      {"BJ\blackjack Dealer", control},  // the dealer's own handle, as his node shows it
      {"X\bBlackjack Dealer", control},
      {"\x1b[31mAnn", control},
      {"BJ", mark},
      {"BJorn", mark},
      {"Blackjack Dealer", dealer},
      {"blackjack dealer", dealer},
      {"BLACKJACK   DEALER", dealer},
      {"Blackjack\u00a0Dealer", dealer},  // the no-break space, 255 in the code page
      {"\u00a0Blackjack Dealer\u00a0", dealer},
      {"The Blackjack Dealer", dealer},    // as the dealer calls himself in his warnings
      {"^A^nblackjack ^pdealer", dealer},  // colours are no difference
      {"Black^njack Dealer", dealer},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckUserName(c.typed), c.refusal) << c.typed;
}

TEST(UserNames, ANameInTheHostsCharacterSetIsCheckedTheSameWay) {
  EXPECT_EQ(CheckHostUserName("Zo\x89"), std::nullopt);
  EXPECT_NE(CheckHostUserName("Blackjack\xff"
                              "Dealer"),
            std::nullopt);
  EXPECT_NE(CheckHostUserName("Ann\x08"), std::nullopt);
}

TEST(UserNames, TypedTextLosesTheHostsDisplayCodes) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      {"^A^nblackjack dealer just ^I^pfined^A you ^l300^n CyberDollars!",
       "blackjack dealer just fined you 300 CyberDollars!"},
      {"^^AA", ""},  // what one removal leaves would be a code again
      {"^^^AAA", ""},
      {"5^3 x^ ^", "5^3 x^ ^"},  // a caret before anything but a letter is a caret
      {"caf\x82 ^", "caf\x82 ^"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutDisplayCodes(c.typed), c.sent) << c.typed;
}

}  // namespace
}  // namespace kav
