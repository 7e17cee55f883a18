/*
 * Carries out typed chat lines for one HostUser and tells him when the dealer's node changes.
 * HandleChatLine keeps nothing between calls: it parses the line, sends through the user where the
 * kind asks for it, and gives any reply through the `show` callback. DealerWatch does keep state,
 * the node last told to the user. Saw, fed by messages, and Looked, fed by the host's files, both
 * report through DealerIs, which speaks only when that node changes.
 */
#include "chat_session.h"

#include <vector>

#include "actions.h"
#include "chat_lines.h"
#include "host_text.h"
#include "user_names.h"

namespace kav {
namespace {

// The name is read from the node's record and stripped of display codes, as callers show this text
// uncoloured.
std::string DealerHere(const HostUser& user, int dealer) {
  return PlainText(user.dir().Handle(dealer)) + " is on node " + std::to_string(dealer) +
         ". Join the table with /bj on.";
}

}  // namespace

bool HandleChatLine(HostUser& user, const std::string& line, const ChatShow& show) {
  // Codes go before parsing, so the command word, the target and the text all come from the
  // cleaned line.
  ChatLine chat = ParseChatLine(WithoutDisplayCodes(line));
  using Kind = ChatLine::Kind;
  switch (chat.kind) {
    case Kind::kEmpty:
      break;
    case Kind::kQuit:
      return false;
    case Kind::kHelp:
      show(ChatHelp(), false);
      break;
    case Kind::kWho: {
      std::string who = "You are " + user.name() + " on node " + std::to_string(user.node()) + ".";
      for (const HostPerson& p : user.People()) {
        who += "\n  node " + std::to_string(p.node) + ": " + p.name +
               (p.dealer ? " (the dealer)" : "");
      }
      show(who, false);
      break;
    }
    case Kind::kDealer:
      if (!user.SendToDealer(chat.text)) show("There is no blackjack dealer on the host.", false);
      break;
    case Kind::kPublic:
      if (user.SendPublic(chat.text) == 0) show("(nobody else is on the host)", false);
      break;
    case Kind::kMe: {
      if (chat.text.empty()) {
        show("Usage: /me TEXT", false);
        break;
      }
      std::optional<HostPerson> target = FindMentioned(user.People(), chat.text);
      std::string text = FreeActionText(user.name(), chat.text);
      // A free action needs no target: -1 goes out when nobody is mentioned, and the text is the
      // same either way.
      user.SendAction(target ? target->node : -1, text);
      show(text, true);
      break;
    }
    case Kind::kAct: {
      if (chat.text.empty()) {
        show(std::string("/").append(chat.verb->word) + " whom? Give a name, e.g. /" +
                 std::string(chat.verb->word) + " Blackjack Dealer" +
                 (chat.verb->word == "hit" ? " (a card is /bj hit)" : ""),
             false);
        break;
      }
      std::optional<HostPerson> target = FindPerson(user.People(), chat.text);
      if (!target) {
        show("Nobody on the host is called \"" + chat.text + "\" (/who lists them).", false);
        break;
      }
      // Uses the name as listed, not as typed.
      std::string text = ActionText(*chat.verb, user.name(), target->name);
      user.SendAction(target->node, text);
      show(text, true);
      break;
    }
    case Kind::kUnknown:
      show("Unknown command /" + chat.text + " (/help lists the commands).", false);
      break;
  }
  return true;
}

DealerWatch::DealerWatch(const HostUser& user, std::optional<int> dealer, const ChatShow& show)
    : dealer_(dealer) {
  show(dealer ? DealerHere(user, *dealer) : "There is no blackjack dealer on the host yet.", false);
}

// A move from node 3 to node 5 gives both texts, the leaving first; the same node again gives
// none.
void DealerWatch::DealerIs(const HostUser& user, std::optional<int> now, const ChatShow& show) {
  if (now == dealer_) return;
  if (dealer_) {
    show(
        "The blackjack dealer has left the host: nobody is dealing at this table now. A new "
        "dealer starts every balance afresh unless it keeps a bank, which gives each player his "
        "balance back.",
        false);
  }
  if (now) show(DealerHere(user, *now), false);
  dealer_ = now;
}

void DealerWatch::Saw(const HostUser& user, const Message& m, const ChatShow& show) {
  if (m.type == kLogOn && m.sender.starts_with("BJ")) {
    // A dealer may return on the node just left, which Looked would otherwise still pass over.
    leaving_ = 0;
    DealerIs(user, m.from_node, show);
  }
  if ((m.type == kLogOff || m.type == kDropped) && m.from_node == dealer_) {
    leaving_ = m.from_node;  // his node may still look taken for a moment
    DealerIs(user, std::nullopt, show);
  }
}

void DealerWatch::Looked(const HostUser& user, std::optional<int> now, const ChatShow& show) {
  if (now.value_or(0) == leaving_) return;
  // After a goodbye from node 5, looks that still give 5 never get here; the first different one
  // ends that, so a later dealer on 5 is announced.
  leaving_ = 0;
  DealerIs(user, now, show);
}

}  // namespace kav
