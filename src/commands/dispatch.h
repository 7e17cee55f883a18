// HandleMessage: the one place where the dealer reacts to what happens on the host.
#pragma once

#include "hostlink/records.h"
#include "table/game.h"

namespace commands {

// Handles one message read from the dealer's files, to its end: "/BJ" commands (MsgPrivate), a
// user leaving the host (MsgLogOff, MsgDropped), the hint for a command typed without its slash
// (MsgPublicText) and actions aimed at the dealer (MsgAction). Everything else is ignored, and
// so is a message whose sender node lies outside 1 to 255.
void HandleMessage(table::Game& game, const hostlink::MessageRecord& message);

}  // namespace commands
