// The host's actions: what a user types as "/slap Blackjack Dealer" and the text that the host
// sends for it ("Ann just slapped Blackjack Dealer across the back of the head!"). The wording is
// the one users of such hosts really produce, so the hostile ones carry the phrases that the
// dealer answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

struct ActionVerb {
  std::string_view word;     // what follows the slash, lower case
  std::string_view pattern;  // "%a" is the actor's name, "%t" the target's
  bool hostile = false;
};

// Every action, hostile ones first, in a fixed order.
const std::vector<ActionVerb>& ActionVerbs();
// The hostile ones only.
std::vector<const ActionVerb*> HostileVerbs();

// The verb for a typed word, in any letter case; nullptr when there is none.
const ActionVerb* FindVerb(std::string_view word);

// The verb's text with the names put in.
std::string ActionText(const ActionVerb& verb, std::string_view actor, std::string_view target);

// A free action ("/me waves"): the actor's name, a blank, the text.
std::string FreeActionText(std::string_view actor, std::string_view text);

// A user on the host, as the actions see it.
struct HostPerson {
  int node = 0;
  std::string name;  // as shown: display codes removed, backspaces applied
  bool dealer = false;
};

// The person that a typed target means: a name equal to `who` (letter case ignored); else, for
// "dealer", "bj" or "blackjack", the dealer; else the one person whose name begins with `who`.
std::optional<HostPerson> FindPerson(const std::vector<HostPerson>& people, std::string_view who);

// The person whose name a free action text mentions (letter case ignored, the longest name wins;
// "dealer" stands for the dealer), if any.
std::optional<HostPerson> FindMentioned(const std::vector<HostPerson>& people,
                                        std::string_view text);

}  // namespace kav
