// Senders: everything the module says to users leaves through these.
//
// Each builds one MessageRecord (BuildMessage) and delivers it, unchanged, to each receiver in
// rising node order. Group sends read NODEIDX2.TCH and reach only nodes whose byte is exactly 1,
// never the module's own node, never node 0, and at most nodes 0 to 255; they raise the change
// flags of receivers next to one another in one write after those receivers' records.
#pragma once

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/text.h"

namespace hostlink {

// Puts `record` into a free slot of `node`'s message files and raises the node's change flag:
// the record is written, then its slot byte becomes 1, then CHGIDX.TCH's byte becomes 1, so a
// reader never meets a marked slot without its record.
//
// The slot keeps the order of messages for a reader that goes through the slots in order: it is
// the first free slot behind the last slot still marked 1, never the last existing slot; when
// there is none, a new slot behind the end. Slot bytes are read backwards from the end in
// chunks, so a delivery reads only as far as the last marked slot and memory never depends on a
// file's size; slots at or behind kSlotLimit are never looked at or used.
//
// A receiver whose message flag file or message file is missing, is no regular file, has a
// second name (a hard link) or cannot be opened, or that has no usable slot below kSlotLimit, is
// passed by: nothing of its files changes, and the console hears of it at most once a minute per
// node. So is one whose files fail to be read, written or closed (a full disk, a quota, an I/O
// error): its slot is never marked for a record that is not whole, and its next message is
// delivered once the files take it. A failure on CHGIDX.TCH is fatal (an index file of the
// host's).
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
