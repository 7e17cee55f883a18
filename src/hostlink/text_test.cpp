/*
 * Pins the edge cases of the text helpers: the 255-byte cut, zero-terminated fields, markup and
 * space stripping, and number formatting and parsing. Each test builds its own input and shares no
 * state with another.
 */
#include "hostlink/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace hostlink {
namespace {

TEST(TextTest, EveryWayOfBuildingATextCutsAt255) {
  std::string long_string(300, 'x');
  EXPECT_EQ(Text(long_string).size(), 255u);
  Text t(std::string(250, 'a'));
  EXPECT_EQ((t + "0123456789").size(), 255u);
  // 250 letters and ten digits would make 260 bytes; the cut at 255 keeps the first five digits.
  EXPECT_EQ((t + "0123456789").view().substr(250), "01234");
  t.Append('z').Append(std::string(10, 'q'));
  EXPECT_EQ(t.size(), 255u);
  // The z is byte 251, so it sits at index 250; four of the ten q still fit behind it.
  EXPECT_EQ(t[250], 'z');
}

TEST(TextTest, ZeroTerminatedFields) {
  std::array<uint8_t, 31> field{};
  // The last of the 31 bytes is kept for the zero, so 30 of the 40 letters fit.
  TextToZeroTerminated(Text(std::string(40, 'N')), field);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(field[i], 'N');
  EXPECT_EQ(field[30], 0);
  EXPECT_EQ(ZeroTerminatedToText(field), std::string(30, 'N'));

  // Filled beforehand so that the zeros from index 2 on prove the rest of the field is
  // overwritten.
  std::array<uint8_t, 31> dirty;
  dirty.fill(0xAA);
  TextToZeroTerminated("ab", dirty);
  EXPECT_EQ(dirty[0], 'a');
  for (size_t i = 2; i < dirty.size(); ++i) EXPECT_EQ(dirty[i], 0) << i;

  std::array<uint8_t, 8> leading_zero = {0, 'x', 'y'};
  EXPECT_TRUE(ZeroTerminatedToText(leading_zero).empty());

  std::array<uint8_t, 300> no_zero;
  no_zero.fill('k');
  EXPECT_EQ(ZeroTerminatedToText(no_zero).size(), 255u);
}

TEST(TextTest, StripMarkup) {
  // A caret goes together with the character after it, even a second caret; trailing spaces go
  // too, inner ones stay.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"^A^pJoe  ", "Joe"}, {"name^", "name"},    {"^^x", "x"}, {"", ""},
      {"    ", ""},         {"a ^Ab c", "a b c"}, {"^A^p", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripMarkup(c.in), c.out) << c.in;
}

TEST(TextTest, SmallConversions) {
  EXPECT_EQ(RemoveSpaces("  hit  2 "), "hit2");
  EXPECT_EQ(RemoveSpaces("a\tb"), "a\tb");
  for (auto [n, s] : {std::pair{0, "00000"},
                      {9, "00009"},
                      {10, "00010"},
                      {99, "00099"},
                      {100, "00100"},
                      {255, "00255"}}) {
    EXPECT_EQ(PaddedNodeNumber(n), s);
  }
  EXPECT_TRUE(Spaces(0).empty());
  EXPECT_EQ(Spaces(255), std::string(255, ' '));
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-42), "-42");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
  EXPECT_EQ(UpperCaseText("c:\\chat\\work\\ \x81z"), "C:\\CHAT\\WORK\\ \x81Z");
}

TEST(TextTest, ParseWholeNumber) {
  struct Case {
    const char* in;
    bool ok;
    int32_t value;
  } cases[] = {
      {"007", true, 7},
      {"255", true, 255},
      {"-3", true, -3},
      {"+5", true, 5},
      {"$64", true, 100},
      {"$ff", true, 255},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"12x", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"$fg", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // A marker that must survive a failed parse. A $ after the sign means hexadecimal: $64 is 6 *
    // 16 + 4 = 100.
    int32_t value = 12345;
    EXPECT_EQ(ParseWholeNumber(c.in, &value), c.ok) << c.in;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.in;
  }
}

}  // namespace
}  // namespace hostlink
