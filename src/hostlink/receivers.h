// Reading the module's own messages, and looking up the users on other nodes.
#pragma once

#include <chrono>
#include <functional>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/text.h"

namespace hostlink {

// True when the module's byte of CHGIDX.TCH is exactly 1; false also when that byte does not
// exist (behind the end of the file once the retry bound has run out).
bool ChangeFlagSet(const HostLink& link);

// ChangeFlagSet and, when it is set, the flag cleared in the same open of CHGIDX.TCH: true then.
// For a pass that goes on to ReadPendingMessages(..., ChangeFlag::kTaken) at once.
bool TakeChangeFlag(const HostLink& link);

// How many marked slots share one settle time (and the memory of one group's first reads).
inline constexpr int64_t kSettleGroup = 128;

using MessageHandler = std::function<void(const MessageRecord&)>;

// Whether ReadPendingMessages clears the change flag itself, or the caller has just taken it
// (TakeChangeFlag), which spares the pass one more open of CHGIDX.TCH.
enum class ChangeFlag { kClear, kTaken };

// One pass over the module's own message files; `handle` gets each message taken, in slot order.
// - The change flag is cleared first (or was just taken), so a delivery during the pass raises
//   it again for the next pass.
// - Only the slots marked at the pass's one look at the slot bytes (the first kSlotLimit) are
//   handled, in slot order; what arrives meanwhile waits for the next pass.
// - A slot marked 1 holds a message. Its record is taken when two reads of it link.settle apart
//   agree and it is not blank. The settle time is paid once for up to kSettleGroup marked slots.
//   A record whose reads disagree is read again, link.settle apart, for at most
//   link.stall_budget in all per pass.
// - A record taken is blanked, then its slot freed, then it is handed on; one whose FromNode is
//   the module's own node is dropped instead (a console line a minute). Any other mark is freed
//   unread.
// - A marked slot without a whole record stays marked for later passes, remembered in `waiting`,
//   until it has waited platform::kRecordRetryBound (or at once when WaitingSlots::kLimit others
//   wait); then it is freed, with one console line for the pass.
// - A stop ends the waits for records not yet whole (the settle time under way runs out); the
//   slots not taken stay marked.
// Returns true while slots wait: the caller then makes another pass even when the flag is down.
bool ReadPendingMessages(const HostLink& link, WaitingSlots& waiting, const MessageHandler& handle,
                         ChangeFlag change_flag = ChangeFlag::kClear);

// The user name on `node` as stored, display codes included; "everyone" for a node of 0 or less,
// without opening a file; empty for a node behind the end of NODEIDX.TCH.
Text UserName(const HostLink& link, int node);
// True when the node's Gender is exactly 1; false for a node below 1 (no file opened) or behind
// the end of NODEIDX.TCH.
bool NodeIsFemale(const HostLink& link, int node);

}  // namespace hostlink
