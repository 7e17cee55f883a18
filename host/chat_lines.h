// The simulator's chat: what a typed line means and how an arriving message is shown.
#pragma once

#include <string>
#include <string_view>

#include "actions.h"
#include "host_files.h"
#include "host_text.h"

namespace kav {

struct ChatLine {
  enum class Kind {
    kEmpty,    // nothing but blanks
    kPublic,   // text: the line, to everybody
    kDealer,   // text: the words after "/bj", to the dealer
    kAct,      // verb and text (the target as typed)
    kMe,       // text: a free action
    kQuit,     // "/quit", "/exit", "/q"
    kHelp,     // "/help", "/?"
    kWho,      // "/who"
    kUnknown,  // text: the unknown command word
  };
  Kind kind = Kind::kEmpty;
  std::string text;
  const ActionVerb* verb = nullptr;
};

// Commands are a slash and a word in any letter case ("/BJ hit", "/Slap dealer"); everything
// else is a public line, passed on as typed. The dealer's words may follow "/bj" without a blank
// ("/bjhand", "/BJHIT 2"), as the dealer reads them either way.
ChatLine ParseChatLine(std::string_view line);

// One arriving message as the user sees it:
//   MsgSystemText          the text
//   MsgPublicText          "NAME: text"
//   MsgPrivate             "(private) NAME: text"
//   MsgAction              the text
//   MsgLogOn               "*** NAME has arrived."
//   MsgLogOff              "*** NAME has left."
//   MsgDropped             "*** NAME has lost the line."
//   any other type         "[message type T] NAME: text"
// Names and texts are shown with RenderTexts, wrapped to `width` (0: not wrapped).
std::string DescribeMessage(const Message& message, Colour colour, int width = 0);

// The lines of "/help".
std::string ChatHelp();

}  // namespace kav
