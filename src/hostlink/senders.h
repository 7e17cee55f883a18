// Senders: everything the module says to users leaves through these.
//
// Each builds one MessageRecord (BuildMessage) and delivers it, unchanged, to each receiver in
// rising node order. Group sends read NODEIDX2.TCH and reach only nodes whose byte is exactly 1,
// never the module's own node, never node 0, and at most nodes 0 to 255.
#pragma once

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/text.h"

namespace hostlink {

// Puts `record` into the first free slot of `node`'s message files and raises the node's change
// flag: the slot byte becomes 1, then the record is written, then CHGIDX.TCH's byte becomes 1.
// The last existing slot is never taken; reaching it appends a new slot. A missing message file
// or CHGIDX.TCH is fatal.
void DeliverMessage(const HostLink& link, int node, const MessageRecord& record);

// To `node` alone, whether or not it is in use; FromNode holds `node` itself.
void SendToNode(const HostLink& link, int type, const Text& sender, const Text& text, int node);
// To every node in use but the module's.
void SendToAll(const HostLink& link, int type, const Text& sender, const Text& text);
// As SendToAll, and not `except`.
void SendToAllExcept(const HostLink& link, int type, const Text& sender, const Text& text,
                     int except);
// As SendToAll, and only nodes whose status is not 0.
void SendToTable(const HostLink& link, const PlayerStatusArray& status, int type,
                 const Text& sender, const Text& text);
// As SendToTable, and not `except`.
void SendToTableExcept(const HostLink& link, const PlayerStatusArray& status, int type,
                       const Text& sender, const Text& text, int except);

}  // namespace hostlink
