// The host's side of a work directory: what a conference host keeps there, written from the
// host's point of view. The simulator (kavsim) and the tests' host fixture are built on this;
// it shares no code with the dealer module, so that a fault in one cannot hide in the other.
//
// Layouts (little-endian, 16-bit fields signed):
//   NODEIDX.TCH   124-byte records, one per node: handle at 2 (31 bytes), gender at 107 (2 bytes).
//   NODEIDX2.TCH  one byte per node: 1 in use, 0 free.
//   CHGIDX.TCH    one byte per node: 1 when messages wait for it.
//   MIXnnnnn.TCH  one byte per slot: 1 holds an unread message, 0 free.
//   MSGnnnnn.TCH  309-byte records, one per slot: type at 2, from at 4, to at 6, sender name at
//                 10 (31 bytes), text at 41 (256 bytes), 297 holds 1 in the dealer's records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kav {

class SystemFile;  // host_system.h

inline constexpr int kNodeRecordBytes = 124;
inline constexpr std::chrono::milliseconds kUnwrittenRecordWait{200};
inline constexpr int kMessageBytes = 309;
// Where a delivery begins to wait for the reader to free its slots, and for how long at most
// (HostDir::Deliver). Far below the 65536 slots that a reader looks at.
inline constexpr size_t kHoldBackSlot = 4096;
inline constexpr std::chrono::seconds kHoldBackWait{2};

inline constexpr int kPublicText = 1;
inline constexpr int kLogOn = 2;
inline constexpr int kLogOff = 3;
inline constexpr int kPrivate = 6;
inline constexpr int kSystemText = 9;
inline constexpr int kAction = 10;
inline constexpr int kDropped = 19;

// One message as the host sees it. `raw` holds all 309 bytes when it was read from a file.
struct Message {
  int type = 0;
  int from_node = 0;
  int to_node = 0;
  std::string sender;  // up to the first zero byte of the field
  std::string text;    // up to the first zero byte of the field
  std::vector<uint8_t> raw;

  // The 309 bytes the host writes for this message: the fields above, zeros elsewhere.
  std::vector<uint8_t> Encode() const;
  static Message Decode(const std::vector<uint8_t>& bytes);
};

// "MIX00007.TCH", "MSG00007.TCH".
std::string FlagFile(int node);
std::string MessageFile(int node);

// A host's work directory. Every call opens, uses and closes its files, as a host would.
// Calls on a failing file throw std::runtime_error (the tools report it; tests fail on it).
class HostDir {
 public:
  explicit HostDir(std::string path);  // path of an existing directory, with or without "/"

  // Makes the files a host leaves: the three index files with a zero record for every node 0 to
  // `nodes`, and the two (empty) message files of every node 1 to `nodes`.
  void Init(int nodes);

  const std::string& path() const { return path_; }  // ends in "/"
  std::string PathOf(const std::string& name) const { return path_ + name; }

  // Puts a user on `node`: its NODEIDX.TCH record (handle, gender), empty message files, and its
  // NODEIDX2.TCH byte 1.
  void LogOnUser(int node, const std::string& name, bool female = false);
  // Frees the node: NODEIDX2.TCH byte 0.
  void LogOffUser(int node);
  void SetInUse(int node, uint8_t byte);
  uint8_t InUse(int node) const;

  // A host's delivery to `node`: the record, then its slot byte 1, then the node's CHGIDX.TCH
  // byte 1. The slot keeps the order for a reader that goes through the slots in turn: the first
  // free slot behind the last slot marked 1, else a new slot at the end. When that slot is
  // kHoldBackSlot or more, the delivery first waits, up to kHoldBackWait, for the reader to free
  // its slots, so that a reader that is never quite done (a flood) keeps a short file. Returns
  // the slot.
  int Deliver(int node, const Message& message);
  // Deliver to each of `nodes` (ascending) in turn, as one host's broadcast: the same record;
  // CHGIDX.TCH opened once for all of them, and the change flags of nodes next to each other
  // raised in one write after all their records (so each still after its own). A node whose
  // message files are missing cannot be reached and is passed over (a failed open is what tells,
  // before anything of the node is written). Returns the number of nodes reached.
  int DeliverToEach(const std::vector<int>& nodes, const Message& message);
  // Deliver of each (node, message) in turn, CHGIDX.TCH opened once for all of them, a node's
  // files once for each run of messages to it, and each node's change flag raised once, after
  // the last of its records.
  void DeliverAll(const std::vector<std::pair<int, Message>>& messages);
  // From now on Deliver marks the slot first and then writes the record in two parts, `pause`
  // apart, as a slow host does; zero writes it in one and marks the slot after it.
  void SplitWrites(std::chrono::microseconds pause) { split_pause_ = pause; }
  // The longest time that Deliver took between the two parts of a record, as it slept (which a
  // busy machine can make longer than the pause asked for).
  std::chrono::microseconds longest_split() const { return longest_split_; }

  // What a host does when a node's change flag is up: clears the change flag, then takes one look
  // at the slot bytes (at most the first 1M) and reads every slot marked 1 then, in slot order
  // (what arrives meanwhile waits for the next drain); takes its record only whole (two reads in
  // a row that agree, not blank), blanks it (309 zero bytes) and marks the slot 0. A sender may
  // mark a slot before it writes the record, so a record that is not whole is read again (a few
  // times at once while it changes, else after a pause), for at most kUnwrittenRecordWait in all
  // per drain; the marks still without one then are freed and dropped. Returns the messages.
  std::vector<Message> Drain(int node);
  // As Drain, without changing anything.
  std::vector<Message> Pending(int node) const;
  uint8_t ChangeFlag(int node) const;

  // The dealer's node: the node in use whose handle begins with "BJ", if any.
  std::optional<int> FindDealer() const;
  std::string Handle(int node) const;
  // Every node's handle as Handle gives it, node 0 first, from one read of NODEIDX.TCH.
  std::vector<std::string> Handles() const;
  // Gender field of the node's record is 1.
  bool IsFemale(int node) const;
  // Number of nodes the host keeps (records of NODEIDX2.TCH, node 0 included).
  int NodeCount() const;
  // Nodes 1 to 255 whose NODEIDX2.TCH byte is 1, in ascending order.
  std::vector<int> NodesInUse() const;
  std::vector<uint8_t> NodeRecord(int node) const;

  // Whole files, for tests that look at or damage the bytes.
  std::vector<uint8_t> ReadFile(const std::string& name) const;
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // Writes `bytes` into the file at `offset`, in one write, leaving the rest as it is.
  void WriteAt(const std::string& name, size_t offset, const std::vector<uint8_t>& bytes) const;
  bool Exists(const std::string& name) const;

  // How long the host's lock (HostLock) is waited for through this object and its copies made
  // from now on: until `deadline_ms` (milliseconds of std::chrono::steady_clock since its epoch),
  // or, with nothing, for as long as another holds it (the default).
  void SetLockDeadline(std::optional<int64_t> deadline_ms) { lock_deadline_ms_ = deadline_ms; }
  std::optional<int64_t> lock_deadline() const { return lock_deadline_ms_; }

 private:
  // Deliver's steps for one node, the record encoded: the record, its slot, then (when
  // `changes`, CHGIDX.TCH open, is given) the node's change flag. Returns the slot.
  int DeliverRecord(int node, const std::vector<uint8_t>& record, const SystemFile* changes);

  std::string path_;
  std::optional<int64_t> lock_deadline_ms_;
  std::chrono::microseconds split_pause_{0};
  std::chrono::microseconds longest_split_{0};
};

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kav
