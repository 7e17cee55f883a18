/*
 * Typed UTF-8 is converted to the host's character set first and then passes the same checks as a
 * name already in that set. The checks run in a fixed order, and the first that fails gives the
 * sentence. Only the comparison with the dealer's name uses a simplified copy; an accepted name is
 * handed back as converted, its case and blanks kept.
 */
#include "user_names.h"

#include <algorithm>

#include "host_text.h"

namespace kav {
namespace {

constexpr size_t kLongestName = 30;

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\xff';
}

// The name as it reads: shown as the host shows it, blanks of every kind one blank, none at the
// ends, ASCII letters in lower case.
std::string AsItReads(std::string_view name) {
  std::string out;
  bool blank = false;
  for (const char c : PlainText(name)) {
    if (IsBlank(c)) {
      // A blank is only noted here and written before the next other character, so those at the
      // ends vanish: " The \t Dealer " gives "the dealer".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::optional<std::string> CheckUserName(std::string_view typed, std::string* host_name) {
  std::string host = FromTerminalText(typed);
  // A character without a byte of its own in the code page comes back as "?".
  if (std::count(host.begin(), host.end(), '?') > std::count(typed.begin(), typed.end(), '?')) {
    return std::string(kNameNotInCharset);
  }
  std::optional<std::string> refusal = CheckHostUserName(host);
  if (!refusal && host_name != nullptr) *host_name = std::move(host);
  return refusal;
}

std::optional<std::string> CheckHostUserName(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) {
    return "A name has 1 to 30 characters; choose another.";
  }
  // Without the cast, a character above 127 such as \x89 is negative where char is signed, and
  // would count as a control character.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32; })) {
    return "A name holds no control characters; choose another.";
  }
  if (name.starts_with("BJ")) {
    return "Names beginning with \"BJ\" mark the dealer's node; choose another.";
  }
  const std::string reads = AsItReads(name);
  if (reads == "blackjack dealer" || reads == "the blackjack dealer") {
    return "That name reads as the dealer's (Blackjack Dealer), and the dealer's is his alone; "
           "choose another.";
  }
  return std::nullopt;
}

std::string WithoutDisplayCodes(std::string_view text) {
  std::string out(text);
  // A removal can bring a caret next to a letter, so passes go on until one removes nothing:
  // "^^^AAA" becomes "^^AA", "^A", then empty.
  for (bool removed = true; removed;) {
    removed = false;
    std::string next;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '^' && i + 1 < out.size() && IsLetter(out[i + 1])) {
        ++i;
        removed = true;
      } else {
        next += out[i];
      }
    }
    out = std::move(next);
  }
  return out;
}

}  // namespace kav
