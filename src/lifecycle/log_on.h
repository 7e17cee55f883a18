// Joining the host as the dealer's node, and leaving it again.
#pragma once

#include <functional>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "lifecycle/console_screen.h"

namespace lifecycle {

// The dealer's user name: "BJ", a backspace, "lackjack Dealer". On a terminal that honours the
// backspace it shows as "Blackjack Dealer"; it begins with the "BJ" that users' commands do.
inline constexpr char kDealerHandle[] = "BJ\blackjack Dealer";
inline constexpr char kDealerSecondText[] = "BJ";
inline constexpr char kDealerLabel[] = "Blackjack Dealer";

// The dealer's NODEIDX.TCH record: zero bytes but for the handle, the second text and the label,
// Reserved6 = 1, Reserved8 = 1 and Reserved9 = -1.
hostlink::NodeIndexBytes DealerNodeRecord();

// Joins the host on link.own_node (REQUIRES: 1 to 255): writes the console line "Logging onto KAV
// as node N", claims the node (ClaimNode), calls `claimed` (when given) and announces the dealer
// to every other node in use. The dealer's own CHGIDX.TCH byte is left alone.
void LogOn(const hostlink::HostLink& link, const std::function<void()>& claimed = nullptr);

// Gives the dealer empty message files (MSG, then MIX; existing ones are emptied), writes the
// dealer's record into NODEIDX.TCH and then marks the node in use in NODEIDX2.TCH, so that a
// marked node never lacks the dealer's record. Creating, opening,
// moving and closing are fatal; the record writes are retried. Anything but a regular file in
// the place of either message file (a symbolic link, wherever it points; a directory; a second
// name of another file) is a fatal create of that file (access denied) before anything is
// written. From the node's mark on, a fatal end first tries once to mark the node free again
// (platform::SetFatalCleanup), until LogOff.
void ClaimNode(const hostlink::HostLink& link);

// Leaves the host: announces the departure to every other node in use, marks the node free in
// NODEIDX2.TCH and resets the console. The dealer's record, message files and CHGIDX.TCH byte
// stay as they are.
void LogOff(const hostlink::HostLink& link, ConsoleScreen& console);

}  // namespace lifecycle
