/*
 * Feeds hand-made input records to AppendKeyText and compares the UTF-8 it appends, so no console
 * is needed. Key builds one record; the table test passes lists of them through Text, one call for
 * each case, while the split-pair test calls AppendKeyText itself because the kept surrogate half
 * must live on between two calls.
 */
#include "user_console_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav {
namespace {

// The key code may stay 0 where the character tells enough: AppendKeyText looks at it only when
// the character is 0 or the key goes up.
INPUT_RECORD Key(wchar_t c, bool down = true, WORD repeat = 1, WORD key = 0) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.wVirtualKeyCode = key;
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  return r;
}

std::string Text(const std::vector<INPUT_RECORD>& records) {
  std::string out;
  // Starts at 0 for each list, so half a pair left over from one case cannot join the next.
  wchar_t high = 0;
  AppendKeyText(records.data(), records.size(), high, out);
  return out;
}

TEST(KavsimConsoleKeys, RecordsGiveTheCharactersATerminalSends) {
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  struct Case {
    const char* what;
    std::vector<INPUT_RECORD> records;
    std::string text;
  };
  // The pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. In the last case
  // 0xDE00 has no first half and gives nothing, and z drops the waiting 0xD83D.
  const Case cases[] = {
      {"a press and its release", {Key(L'a'), Key(L'a', false)}, "a"},
      {"a key held down", {Key(L'x', true, 3)}, "xxx"},
      {"Enter, Backspace, Ctrl-C, Ctrl-D, Ctrl-U as their bytes",
       {Key(L'\r'), Key(8), Key(3), Key(4), Key(21)},
       "\r\x08\x03\x04\x15"},
      {"a letter beyond ASCII in UTF-8", {Key(L'\u00f6')}, "\xC3\xB6"},
      {"a character outside the first plane", {Key(0xD83D), Key(0xDE00)}, "\xF0\x9F\x98\x80"},
      {"Alt and a number: the character comes as Alt goes up",
       {Key(0, true, 1, VK_MENU), Key(0, true, 1, VK_NUMPAD1), Key(0, false, 1, VK_NUMPAD1),
        Key(L'\u00e9', false, 1, VK_MENU)},
       "\xC3\xA9"},
      {"ESC, shift alone, a function key, an arrow's release",
       {Key(27, true, 1, VK_ESCAPE), Key(0, true, 1, VK_SHIFT), Key(0, true, 1, VK_F1),
        Key(0, false, 1, VK_LEFT), Key(L'k')},
       "k"},
      {"arrows, Home, End, Delete as a terminal's sequences",
       {Key(0, true, 1, VK_UP), Key(0, true, 1, VK_DOWN), Key(0, true, 2, VK_LEFT),
        Key(0, true, 1, VK_RIGHT), Key(0, true, 1, VK_HOME), Key(0, true, 1, VK_END),
        Key(0, true, 1, VK_DELETE)},
       "\033[A\033[B\033[D\033[D\033[C\033[H\033[F\033[3~"},
      {"a mouse event between keys", {Key(L'o'), mouse, Key(L'k')}, "ok"},
      {"half a pair alone", {Key(0xDE00), Key(0xD83D), Key(L'z')}, "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.records), c.text) << c.what;
}

// The console may hand over the two halves of a pair in two reads.
TEST(KavsimConsoleKeys, APairSplitBetweenTwoReadsIsOneCharacter) {
  std::string out;
  wchar_t high = 0;
  const INPUT_RECORD first = Key(0xD83C);
  const INPUT_RECORD second = Key(0xDCCF);  // U+1F0CF, a playing card
  AppendKeyText(&first, 1, high, out);
  EXPECT_EQ(out, "");
  AppendKeyText(&second, 1, high, out);
  EXPECT_EQ(out, "\xF0\x9F\x83\x8F");
  // The half is used up; were it kept, a later stray second half would join it.
  EXPECT_EQ(high, 0);
}

}  // namespace
}  // namespace kav
