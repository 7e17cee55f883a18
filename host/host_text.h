// How the host shows a text: display codes, line breaks, the bell, backspaces and its character
// set, for a terminal of today.
//
// Display codes are a caret followed by one letter; a code takes no room on the screen:
//   ^a .. ^p   foreground colour 0 to 15, in the DOS order: black, blue, green, cyan, red,
//              magenta, brown, light grey, dark grey, light blue, light green, light cyan,
//              light red, light magenta, yellow, white;
//   ^A .. ^H   background colour 0 to 7 (same order), steady;
//   ^I .. ^P   background colour 0 to 7, blinking (the DOS attribute's bit 7);
//   ^ with any other letter is a code that does nothing; ^ before a non-letter, or at the end of
//   the text, is an ordinary caret.
// So the dealer's cards, "^H^e" and "^H^a", are red and black on light grey, and "^A^n" is
// light magenta on black.
//
// Bytes: CR LF, a lone CR and a lone LF each break the line; the bell (7) rings; a backspace (8)
// takes back the character before it on the same line (the dealer's handle "BJ", 8,
// "lackjack Dealer" shows as "Blackjack Dealer"); a tab stays a tab; every other byte is shown
// as its glyph in the host's character set (code page 437), control bytes included, so nothing in
// a text can act on the terminal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kav {

enum class Colour { kNone, kAnsi };

// The text as bytes for a UTF-8 terminal. With kAnsi the colours are SGR sequences, the colour
// is reset before every line break and at the end (and set again after a break where the text
// goes on in it), and the bell is the BEL byte; with kNone there are no escape sequences at all
// and no bell. Line breaks come out as "\n".
//
// With a `width` above 0 no line shows more than `width` characters: a line that would is broken
// at its last blank that fits (the blank itself is not shown), a word longer than the width at
// the width. The broken line goes on in the colour it had. A tab counts to the next multiple of 8.
std::string RenderText(std::string_view text, Colour colour, int width = 0);

// Several texts shown one after the other as one, each starting in the default colour as a text
// of its own does ("NAME" + ": " + "TEXT"), wrapped together as RenderText wraps.
std::string RenderTexts(std::initializer_list<std::string_view> texts, Colour colour,
                        int width = 0);

// What a reader sees, for programs that read the dealer's texts: the display codes removed and
// the backspaces applied; every other byte (line breaks and the bell included) stays as it is.
std::string PlainText(std::string_view text);

// The glyph of one byte of the host's character set, as UTF-8 (bytes 32 to 126 are themselves).
std::string HostGlyph(uint8_t byte);

// A line typed on a UTF-8 terminal in the host's character set: ASCII stays, every other
// character becomes its code page 437 byte, or "?" when the code page has none.
std::string FromTerminalText(std::string_view utf8);

// The host's bytes as a UTF-8 terminal shows them, byte for byte (HostGlyph; a tab stays a tab),
// with no display code, line break or bell acted on: for names and texts that are shown as
// they stand. FromTerminalText(ToTerminalText(t)) == t for every t of bytes 32 to 126 and 128 to
// 255.
std::string ToTerminalText(std::string_view host);

}  // namespace kav
