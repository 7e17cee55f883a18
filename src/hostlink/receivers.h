// Reading the module's own messages, and looking up the users on other nodes.
#pragma once

#include <chrono>
#include <functional>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/text.h"

namespace hostlink {

// True when the module's byte of CHGIDX.TCH is exactly 1, and then that byte cleared in the same
// open; false also when the byte does not exist (behind the end of the file once the retry bound
// has run out). For a pass that goes on to ReadPendingMessages at once.
bool TakeChangeFlag(const HostLink& link);

// How many marked slots share one settle time (and the memory of one group's first reads, about
// 350 bytes a slot, taken only for the slots marked): enough for four lines from every one of the
// host's 254 users at once.
inline constexpr int64_t kSettleGroup = 1024;

using MessageHandler = std::function<void(const MessageRecord&)>;

// One pass over the module's own message files; `handle` gets each message taken, in slot order.
// - The caller has just taken the change flag (TakeChangeFlag), or a slot still waits from the
//   pass before: a delivery during the pass raises the flag again for the next pass.
// - Only the slots marked at the pass's one look at the slot bytes (the first kSlotLimit) are
//   handled, in slot order; what arrives meanwhile waits for the next pass.
// - A slot marked 1 holds a message. Its record is taken when two reads of it link.settle apart
//   agree and it is not blank. The settle time is paid once for up to kSettleGroup marked slots,
//   and the records that are whole then are handed on at once, in slot order: none waits for a
//   record of its group that is not. A record whose reads disagree is read again, link.settle
//   after the read before, for at most link.stall_budget in all per pass, and handed on once
//   whole.
// - A host finishes writing a record within link.settle after it begins, so a record is whole
//   to every read that begins link.settle after a read first showed it changing. A record whose
//   reads still disagree after that (in this pass or a later one) keeps changing: its slot is
//   freed unread, with a console line a minute.
// - A record taken is blanked, then its slot freed, then it is handed on; one whose FromNode is
//   the module's own node is dropped instead (a console line a minute). Any other mark is freed
//   unread.
// - A marked slot without a whole record otherwise (blank, missing, or changed too briefly to
//   judge) stays marked for later passes, remembered in `waiting`, until it has waited
//   platform::kRecordRetryBound (or at once when WaitingSlots::kLimit others wait); then it is
//   freed, with one console line for the pass.
// - A stop ends the waits for records not yet whole (the settle time under way runs out); the
//   slots not taken stay marked.
// Returns true while slots wait: the caller then makes another pass even when the flag is down.
bool ReadPendingMessages(const HostLink& link, WaitingSlots& waiting, const MessageHandler& handle);

// The user name on `node` as stored, display codes included; "everyone" for a node of 0 or less,
// without opening a file; empty for a node behind the end of NODEIDX.TCH.
Text UserName(const HostLink& link, int node);
// True when the node's Gender is exactly 1; false for a node below 1 (no file opened) or behind
// the end of NODEIDX.TCH.
bool NodeIsFemale(const HostLink& link, int node);

}  // namespace hostlink
