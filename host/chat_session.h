// What a chat user's typed lines do on the host, and what he is told about the dealer coming and
// going: the part of a chat that does not depend on how the user is reached. kavsim chat (one
// user at a terminal) and kavsim serve (many users over telnet) are built on it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host_files.h"
#include "host_user.h"

namespace kav {

// Shows one text of the host's (code page 437, display codes) to the user: `coloured` for texts
// that carry the host's colours (actions), false for the chat's own plain words.
using ChatShow = std::function<void(const std::string& host_text, bool coloured)>;

// Carries out one line that the user typed, already in the host's character set: a public line,
// a command to the dealer, an action, /who, /help. False when the user leaves (/quit). The
// host's display codes are taken out of the line first (WithoutDisplayCodes): what a user types
// reaches the others in the host's own colours only.
bool HandleChatLine(HostUser& user, const std::string& line, const ChatShow& show);

// Tells a chat user in plain words when a dealer comes to the host or goes, so that nobody waits
// at a table where nobody deals: at the dealer's own log on and log off (or lost line) as they
// arrive, and from a look at the host's files now and then for the rest.
class DealerWatch {
 public:
  // `dealer`: the dealer's node at log on, if any. Shows the first word about him at once.
  DealerWatch(const HostUser& user, std::optional<int> dealer, const ChatShow& show);
  // Each message the user receives.
  void Saw(const HostUser& user, const Message& message, const ChatShow& show);
  // The dealer's node as the files show it now (HostDir::FindDealer).
  void Looked(const HostUser& user, std::optional<int> now, const ChatShow& show);

 private:
  void DealerIs(const HostUser& user, std::optional<int> now, const ChatShow& show);

  std::optional<int> dealer_;
  int leaving_ = 0;  // the node of a dealer who has said goodbye, 0 for none
};

}  // namespace kav
