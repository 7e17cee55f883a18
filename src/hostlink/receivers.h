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
// For a pass that goes on to ReadPendingMessages(link, handle, ChangeFlag::kTaken) at once.
bool TakeChangeFlag(const HostLink& link);

// How far apart two reads of a record must be to agree on it as whole: a host's write of one
// record, in one part or several, is taken to land within this time.
inline constexpr std::chrono::milliseconds kSettleTime{2};
// How many marked slots share one settle time.
inline constexpr int64_t kSettleGroup = 128;

using MessageHandler = std::function<void(const MessageRecord&)>;

// Whether ReadPendingMessages clears the change flag itself, or the caller has just taken it
// (TakeChangeFlag), which spares the pass one more open of CHGIDX.TCH.
enum class ChangeFlag { kClear, kTaken };

// Hands every waiting message of the module's own files to `handle`, in slot order.
//
// The change flag is cleared first (or was just taken), so a delivery that lands during the scan raises it again and
// the next pass reads again: no message can be stranded. The pass handles the slots marked in one
// look at the slot bytes (one read of at most kSlotLimit bytes; memory never depends on the
// files' sizes), in slot order, which is the order a host that keeps order sent them in; what
// arrives meanwhile is left for the next pass. For each slot: only a
// nonzero byte is written back as 0, and only after the slot's record has been read, so a host
// that reuses the slot at once cannot overwrite an unread record. A slot marked exactly 1 holds a
// message: its record is taken only whole, when two reads kSettleTime apart agree and it is not
// blank (a host may mark a slot before it writes the record, may write it in parts, and a read
// can meet a write under way); or, when the link's message_watch saw no other program with the
// message file open from before the pass's reads until after them, at its first read if it is
// not blank (write_watch.h). A
// record is blanked (309 zero bytes, which no host sends) before its slot is freed, so a record
// that a host has not yet written over cannot pass for a new one.
//
// A record that is not whole is waited for, but the pass waits no more than the link's
// stall_budget (200 ms) in all. A marked slot still without a whole record then stays marked for
// later passes, which look at it again; it is freed and dropped, with one console line for the
// pass, once it has waited platform::kRecordRetryBound (or at once when WaitingSlots::kLimit
// others already wait). Returns true while such slots wait: the caller then makes another pass
// even when the change flag is down. A stop ends every wait; the slots are left marked then.
// A record whose FromNode is the module's own node is dropped (once a minute with a line):
// nobody else may speak for the dealer.
bool ReadPendingMessages(const HostLink& link, const MessageHandler& handle,
                         ChangeFlag change_flag = ChangeFlag::kClear);

// Puts the module's message file under `watched` (when it has a watch), opened now and kept open
// from pass to pass, so that the watch's grace begins at once. `watched` must outlive the link's
// use of it.
void WatchMessages(HostLink& link, WatchedMessages* watched);

// The user name on `node` as stored, display codes included; "everyone" for a node of 0 or less,
// without opening a file; empty for a node behind the end of NODEIDX.TCH.
Text UserName(const HostLink& link, int node);
// True when the node's Gender is exactly 1; false for a node below 1 (no file opened) or behind
// the end of NODEIDX.TCH.
bool NodeIsFemale(const HostLink& link, int node);

}  // namespace hostlink
