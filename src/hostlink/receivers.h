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

inline constexpr std::chrono::milliseconds kUnwrittenRecordWait{200};

using MessageHandler = std::function<void(const MessageRecord&)>;

// Hands every waiting message of the module's own files to `handle`, in slot order.
//
// The change flag is cleared first, so a delivery that lands during the scan raises it again and
// the next pass reads again: no message can be stranded. For each slot: the slot byte is read;
// only a nonzero byte is written back as 0, and only after the slot's record has been read, so a
// host that reuses the slot at once cannot overwrite an unread record; a record whose byte was
// exactly 1 is then handed on. A record missing behind a slot byte of 1 is dropped with a console
// line naming the slot.
//
// A host marks a slot before it writes the slot's record, so a slot can read as taken while its
// record is still the one handled from it last time. To tell the two apart, a record is blanked
// (309 zero bytes, which no host sends) before its slot is freed; a taken slot whose record reads
// blank is read again, for at most kUnwrittenRecordWait, until the host's record is there.
void ReadPendingMessages(const HostLink& link, const MessageHandler& handle);

// The user name on `node` as stored, display codes included; "everyone" for a node of 0 or less,
// without opening a file; empty for a node behind the end of NODEIDX.TCH.
Text UserName(const HostLink& link, int node);
// True when the node's Gender is exactly 1; false for a node below 1 (no file opened) or behind
// the end of NODEIDX.TCH.
bool NodeIsFemale(const HostLink& link, int node);

}  // namespace hostlink
