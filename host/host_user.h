// One user on the host, as the host itself handles him: logging on and off, and the messages that
// the host makes of what he types. The simulator's chat and bots are built on it.
//
// What the host sends, in every case with the user's node in FromNode and his name in SenderName:
//   log on        MsgLogOn (empty text) to every other node in use
//   log off       MsgLogOff, or MsgDropped for a lost line, to every other node in use
//   "/bj WORDS"   MsgPrivate to the dealer's node, WORDS in Text
//   a public line MsgPublicText to every other node in use
//   an action     MsgAction to every other node in use, the target's node in ToNode
// ToNode is -1 in every message but an action's.
//
// A host is one program, so its deliveries never race one another; the simulator's users are
// separate processes, so they deliver, and take their nodes, one at a time under an exclusive
// lock on the file "KAVSIM.LCK" in the work directory (HostLock): two of them never take the same
// free slot or the same free node. The dealer takes no such lock: its deliveries meet the host's
// as the files' rules allow.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "host_files.h"
#include "host_system.h"

namespace kav {

// The host's lock was still held by another when the directory's lock deadline came
// (HostDir::SetLockDeadline): nothing was done, and the caller may try again later.
class HostBusy : public std::runtime_error {
 public:
  HostBusy() : std::runtime_error("the host's lock (KAVSIM.LCK) is held by another process") {}
};

// The simulator's host lock: while one lives, no other of the simulator's processes delivers or
// takes a node in that work directory. It waits for the lock until the directory's lock deadline
// (HostBusy then), or for as long as it is held without one. Not to be nested within one process
// (a second one waits for the first). The lock file is made, and kept, this account's alone
// (Sharing::kOwnerOnly), so that no other account can hold the host up by locking it; the
// simulator's processes for one work directory run as one account. Throws std::runtime_error
// when the lock file cannot be opened or is refused.
class HostLock {
 public:
  explicit HostLock(const HostDir& dir);
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  SystemFile file_;  // closing it releases the lock
};

// The lines for the dealer that a server's users type over one pass of its loop, delivered
// together at the pass's end (Flush): one look for the dealer's node and one hold of the host's
// lock for the pass, not one of each for every line. A user's own deliveries to the other nodes
// (HostUser::Broadcast) flush it first, so that what he sends arrives in the order he typed it.
class DealerOutbox {
 public:
  explicit DealerOutbox(HostDir dir) : dir_(std::move(dir)) {}
  HostDir& dir() { return dir_; }
  // The dealer's node for the lines of this pass: looked up at the first call after a Flush.
  std::optional<int> Dealer();
  // Keeps `message` for the dealer's node `dealer` until the next Flush.
  void Add(int dealer, Message message);
  // Delivers what waits, in the order added (HostDir::DeliverAll), under one hold of the host's
  // lock. HostBusy, the lock held past the directory's deadline, leaves it all waiting for the
  // next Flush; another failure drops what waited and throws.
  void Flush();

 private:
  HostDir dir_;
  std::optional<std::optional<int>> dealer_;  // looked up since the last Flush
  std::vector<std::pair<int, Message>> waiting_;
};

class HostUser {
 public:
  HostUser(HostDir dir, int node, std::string name, bool female = false);

  int node() const { return node_; }
  const std::string& name() const { return name_; }
  HostDir& dir() { return dir_; }
  const HostDir& dir() const { return dir_; }

  // Puts the user on his node (record, empty message files, NODEIDX2.TCH byte 1) under the host
  // lock and announces him to the other nodes in use. A node that holds his record and is marked
  // in use already was taken for him (ClaimNode): it is only announced.
  void LogOn();
  // Puts a user on `node` (his record, empty message files, NODEIDX2.TCH byte 1) without a word
  // to anyone. REQUIRES: the caller holds the host lock, so that nobody else takes the node
  // meanwhile.
  static void ClaimNode(HostDir& dir, int node, const std::string& name, bool female,
                        const HostLock& held);
  // Announces the departure (`type` kLogOff or kDropped) to the other nodes in use, then frees
  // the node.
  void LogOff(int type = kLogOff);

  // The dealer's node, when a dealer is on the host.
  std::optional<int> Dealer() const { return dir_.FindDealer(); }
  // "/bj WORDS": false, and nothing sent, when no dealer is on the host. Through `outbox`, once
  // given (SendThrough), the line waits there for the outbox's Flush.
  bool SendToDealer(const std::string& words);
  void SendThrough(DealerOutbox* outbox) { outbox_ = outbox; }
  // Returns the number of nodes reached.
  int SendPublic(const std::string& line);
  int SendAction(int target_node, const std::string& text);

  // Everybody else on the host, with names as shown.
  std::vector<HostPerson> People() const;

  // What has arrived since the last call: the node's messages when its change flag is up,
  // nothing otherwise. The files keep no order but the slots', and a reader that frees slots in
  // the middle of a sender's burst gets the later messages into the freed slots, before an
  // earlier one in a higher slot. So Receive first waits until the message flag file has stayed
  // the same for 20 milliseconds (at most about a third of a second), then drains.
  std::vector<Message> Receive();
  // Receive for a program that serves many users from one loop and must not wait: `flag_up` is
  // the node's CHGIDX.TCH byte as the caller has just read it, `now_ms` a steady clock. Nothing
  // comes back until the message flag file has stayed the same over the settle time from one
  // look to the next (or has gone on changing for a third of a second); then it drains. It
  // looks at the file at the first call and then only at calls from SettledAt() on, so a call
  // in between costs nothing: senders only mark slots, and only this reader frees them, so two
  // looks that agree mean that nothing changed between them.
  std::vector<Message> ReceiveWhenSettled(bool flag_up, int64_t now_ms);
  // When a call to ReceiveWhenSettled could drain next, if the file stays as it is: -1 when it
  // has nothing to settle.
  int64_t SettledAt() const;

 private:
  Message From(int type, const std::string& text, int to_node) const;
  int Broadcast(const Message& message);

  HostDir dir_;
  int node_;
  std::string name_;
  bool female_;
  DealerOutbox* outbox_ = nullptr;
  // ReceiveWhenSettled's look at the message flag file: what it held, since when it has held it
  // and when the first look was; `settle_first_` is -1 when nothing is waiting to settle.
  std::vector<uint8_t> settle_flags_;
  int64_t settle_since_ = 0;
  int64_t settle_first_ = -1;
};

}  // namespace kav
