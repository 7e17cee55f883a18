// The host's rule for the names its users take, one for every way onto the host (the telnet and
// web doors of kavsim serve, kavsim chat, the bots), and for what a user's own text may carry.
//
// A name the host takes:
//   - has 1 to 30 characters of the host's character set (code page 437);
//   - holds no control character (below 32): nothing in a name acts on a screen or on the way
//     the host shows it;
//   - does not begin with "BJ", the mark of the dealer's node;
//   - does not read like the dealer's: shown as the host shows it (display codes removed) with
//     every run of blanks (blank, tab, the no-break space 255) as one blank, blanks at the ends
//     left out and letter case ignored, it is neither "Blackjack Dealer" nor "The Blackjack
//     Dealer".
// A user's own text (what he types) reaches the host's files without the host's display codes,
// so that nobody's words come to others in the colours of the dealer's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kav {

// The sentence for a name that the host's character set cannot hold.
inline constexpr std::string_view kNameNotInCharset =
    "The host's character set has no room for a character of that name; choose another.";

// Checks a name as a user typed it, in UTF-8 (a terminal's or a browser's text). Returns the
// sentence that refuses it, to be shown to him as it stands, or nothing when the host takes it;
// then `host_name`, when given, holds the name in the host's character set.
std::optional<std::string> CheckUserName(std::string_view typed, std::string* host_name = nullptr);

// The same check of a name already in the host's character set.
std::optional<std::string> CheckHostUserName(std::string_view host_name);

// A user's typed text (in the host's character set) without the host's display codes: every
// caret followed by a letter is removed with the letter, until none is left ("^^AA" goes to
// "^A", and that too). Every other character stays.
std::string WithoutDisplayCodes(std::string_view text);

}  // namespace kav
