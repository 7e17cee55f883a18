/*
 * Finds the verb and the person that a typed action means, and fills the verb's pattern with both
 * names. One static table feeds FindVerb, HostileVerbs and ActionText; the pointers handed out
 * point into it and stay valid until the program ends. Typed words and people's names are compared
 * after Lower on both sides, while the table's own words must be lower case already. A target that
 * fits nobody, or several people equally well by its beginning, gives an empty result.
 */
#include "actions.h"

#include <algorithm>
#include <cctype>

namespace kav {
namespace {

// The cast to unsigned char is needed because tolower is undefined for a negative char other than
// EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  // Text of nothing but blanks must return here, since substr from npos would throw.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool IsDealerWord(const std::string& lower) {
  return lower == "dealer" || lower == "bj" || lower == "blackjack" || lower == "the dealer";
}

}  // namespace

const std::vector<ActionVerb>& ActionVerbs() {
  static const std::vector<ActionVerb> verbs = {
      {"slap", "%a just slapped %t across the back of the head!", true},
      {"poke", "%a just poked %t in the ribs.", true},
      {"kick", "%a is kicking the life out of %t!", true},
      {"zap", "%a just zapped %t!", true},
      {"bonk", "%a just bonked %t on the head.", true},
      {"shoot", "%a just shot %t!", true},
      {"punch", "%a is punching %t in the nose!", true},
      {"hit", "%a is hitting %t over and over.", true},
      {"boot", "%a is booting %t around the room.", true},
      {"bash", "%a just bashed %t with a chair!", true},
      {"elbow", "%a just elbowed %t in the stomach.", true},
      {"kill", "%a just killed %t!", true},
      {"spit", "%a just spit on %t!", true},
      {"staple", "%a just stapled %t to the wall.", true},
      {"strip", "%a is stripping %t of all dignity!", true},
      {"barf", "%a just barfed ALL OVER %t!", true},
      {"phaser", "%a pulled out a phaser and blasted %t!", true},
      {"disrupt", "%a blasted %t with a disruptor!", true},
      {"nuke", "%a wiped out %t with a mushroom cloud!", true},
      {"grenade", "Look out, %t! %a just tossed a grenade!", true},
      {"hug", "%a gives %t a big warm hug.", false},
      {"wave", "%a waves at %t.", false},
      {"smile", "%a smiles at %t.", false},
      {"bow", "%a bows deeply to %t.", false},
      {"thank", "%a thanks %t.", false},
  };
  return verbs;
}

std::vector<const ActionVerb*> HostileVerbs() {
  std::vector<const ActionVerb*> out;
  for (const ActionVerb& v : ActionVerbs()) {
    if (v.hostile) out.push_back(&v);
  }
  return out;
}

const ActionVerb* FindVerb(std::string_view word) {
  std::string lower = Lower(word);
  for (const ActionVerb& v : ActionVerbs()) {
    if (v.word == lower) return &v;
  }
  return nullptr;
}

// The pattern is walked once and inserted names are not scanned again, so a name that contains
// "%t" comes out as it is. A "%" before any other letter, or at the end, is copied literally.
std::string ActionText(const ActionVerb& verb, std::string_view actor, std::string_view target) {
  std::string out;
  std::string_view p = verb.pattern;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 1 < p.size() && (p[i + 1] == 'a' || p[i + 1] == 't')) {
      out += p[i + 1] == 'a' ? actor : target;
      ++i;
    } else {
      out += p[i];
    }
  }
  return out;
}

std::string FreeActionText(std::string_view actor, std::string_view text) {
  return std::string(actor) + " " + Trim(text);
}

std::optional<HostPerson> FindPerson(const std::vector<HostPerson>& people, std::string_view who) {
  std::string wanted = Lower(Trim(who));
  if (wanted.empty()) return std::nullopt;
  // Equality goes first so that "ann" still finds Ann when Anna is there too; by beginnings alone
  // the two would be ambiguous.
  for (const HostPerson& p : people) {
    if (Lower(p.name) == wanted) return p;
  }
  // With no dealer among the people, a dealer word goes on to the search by beginnings.
  if (IsDealerWord(wanted)) {
    for (const HostPerson& p : people) {
      if (p.dealer) return p;
    }
  }
  std::optional<HostPerson> found;
  for (const HostPerson& p : people) {
    if (Lower(p.name).starts_with(wanted)) {
      if (found) return std::nullopt;  // more than one: not meant clearly enough
      found = p;
    }
  }
  return found;
}

std::optional<HostPerson> FindMentioned(const std::vector<HostPerson>& people,
                                        std::string_view text) {
  std::string lower = Lower(text);
  std::optional<HostPerson> best;
  for (const HostPerson& p : people) {
    std::string name = Lower(p.name);
    // An empty name would be found in any text, so it is skipped. Of names equally long, the
    // earlier person stays.
    if (!name.empty() && lower.find(name) != std::string::npos &&
        (!best || name.size() > best->name.size())) {
      best = p;
    }
  }
  if (best) return best;
  if (lower.find("dealer") != std::string::npos) {
    for (const HostPerson& p : people) {
      if (p.dealer) return p;
    }
  }
  return std::nullopt;
}

}  // namespace kav
