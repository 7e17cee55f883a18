/*
 * Parses what a user types into a kind with its text or verb, and turns an arriving message into
 * one displayable string. Parsing settles letter case and blanks but carries nothing out; the
 * caller acts on the result. Display codes, colour and wrapping are left to the text helpers, and
 * the help takes its action words from the verb table itself.
 */
#include "chat_lines.h"

#include <cctype>

namespace kav {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

ChatLine ParseChatLine(std::string_view line) {
  ChatLine out;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (TrimBlanks(line).empty()) return out;
  // The slash must be the very first character: a line with a blank before it is public, and its
  // outer blanks are kept.
  if (line.front() != '/') {
    out.kind = ChatLine::Kind::kPublic;
    out.text = std::string(line);
    return out;
  }
  size_t blank = line.find_first_of(" \t");
  // The count leaves out the slash: in "/hit 2" the blank is at 4, so 3 letters are taken.
  std::string word(
      line.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest(blank == std::string_view::npos ? std::string_view{}
                                                   : TrimBlanks(line.substr(blank)));
  // Tested before the other words, so whatever begins with "bj" goes to the dealer and is never
  // looked up as an action verb.
  if (word.starts_with("bj")) {  // the blank after "/bj" is optional, as the dealer's is
    out.kind = ChatLine::Kind::kDealer;
    // Cut from the line and not from the lowered word, which keeps the typed case: in "/BJHIT 2"
    // the word has 5 letters, so 3 are taken from position 3 and the text becomes "HIT 2".
    std::string_view glued = line.substr(3, word.size() - 2);
    out.text = std::string(glued) + (!glued.empty() && !rest.empty() ? " " : "") + rest;
  } else if (word == "quit" || word == "exit" || word == "q") {
    out.kind = ChatLine::Kind::kQuit;
  } else if (word == "help" || word == "?") {
    out.kind = ChatLine::Kind::kHelp;
  } else if (word == "who") {
    out.kind = ChatLine::Kind::kWho;
  } else if (word == "me") {
    out.kind = ChatLine::Kind::kMe;
    out.text = rest;
  } else if (const ActionVerb* verb = FindVerb(word)) {
    out.kind = ChatLine::Kind::kAct;
    out.verb = verb;
    out.text = rest;
  } else {
    out.kind = ChatLine::Kind::kUnknown;
    out.text = word;
  }
  return out;
}

std::string DescribeMessage(const Message& m, Colour colour, int width) {
  const std::string_view name = m.sender;
  const std::string_view text = m.text;
  switch (m.type) {
    case kSystemText:
      return RenderText(text, colour, width);
    case kAction:
      return RenderText(text, colour, width);
    case kPublicText:
      return RenderTexts({name, ": ", text}, colour, width);
    case kPrivate:
      return RenderTexts({"(private) ", name, ": ", text}, colour, width);
    case kLogOn:
      return RenderTexts({"*** ", name, " has arrived."}, colour, width);
    case kLogOff:
      return RenderTexts({"*** ", name, " has left."}, colour, width);
    case kDropped:
      return RenderTexts({"*** ", name, " has lost the line."}, colour, width);
    default: {
      const std::string type = "[message type " + std::to_string(m.type) + "] ";
      return RenderTexts({type, name, ": ", text}, colour, width);
    }
  }
}

std::string ChatHelp() {
  std::string help =
      "Lines you type go to everybody on the host. Commands:\n"
      "  /bj WORDS     to the blackjack dealer: /bj on, /bj help, /bj hit, /bj stay ...\n"
      "  /me TEXT      an action of your own (\"/me waves\")\n"
      "  /who          who is on the host\n"
      "  /quit         leave the host (Ctrl-D does the same)\n"
      "  Actions, each followed by a name (\"/slap Blackjack Dealer\", \"/hug Ann\"):\n   ";
  for (const ActionVerb& v : ActionVerbs()) help += " /" + std::string(v.word);
  return help;
}

}  // namespace kav
