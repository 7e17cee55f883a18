#include "hostlink/senders.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace hostlink {
namespace {

constexpr int kHighestNode = 255;
constexpr int64_t kNoSlot = -1;

// One chunk of a flag file's slot bytes at a time, read when a slot outside it is asked for. A
// read that fails leaves its error in error() and answers as if the file ended there.
class SlotChunks {
 public:
  explicit SlotChunks(platform::RecordFile& flags) : flags_(flags) {}
  // Reads the chunk that starts at slot 0 and returns how many slot bytes it holds.
  int64_t LoadFirst() {
    Load(0);
    return count_;
  }
  // The byte of `slot`, loading the chunk that starts at `chunk_start` (which holds `slot`) when
  // `slot` is not in the chunk at hand. -1 when the file has no such byte (it shrank).
  int At(int64_t slot, int64_t chunk_start) {
    if (slot < start_ || slot >= start_ + count_) {
      Load(chunk_start);
      if (slot < start_ || slot >= start_ + count_) return -1;
    }
    return bytes_[static_cast<size_t>(slot - start_)];
  }
  int error() const { return error_; }

 private:
  void Load(int64_t start) {
    flags_.Seek(start);
    start_ = start;
    const int code = flags_.TryReadUpTo(bytes_, &count_);
    if (code != platform::kDosOk && error_ == platform::kDosOk) error_ = code;
  }

  platform::RecordFile& flags_;
  std::array<uint8_t, kSlotChunk> bytes_;  // only the first count_ are ever looked at
  int64_t start_ = 0;
  int64_t count_ = 0;
  int error_ = platform::kDosOk;
};

// The slot for the next message, so that a reader going through the slots in order meets the
// messages in the order they were sent: the first free slot behind the last slot still marked 1,
// but never the last existing slot; when there is none, a new slot behind the end. Only slots
// below kSlotLimit count; kNoSlot when the new slot would lie at or behind it. A read that fails
// stores its error in *error (kNoSlot then).
int64_t ChooseSlot(platform::RecordFile& flags, int* error) {
  constexpr auto kChunk = static_cast<int64_t>(kSlotChunk);
  SlotChunks chunks(flags);
  // A file shorter than a chunk (every file but a flooded one) is read whole in one read, which
  // tells its size too; only a longer one is asked for it.
  const int64_t first = chunks.LoadFirst();
  const int64_t size = first < kChunk ? first : flags.Size();
  const int64_t looked_at = size < kSlotLimit ? size : kSlotLimit;
  int64_t last_marked = -1;
  int64_t chosen = size < kSlotLimit ? size : kNoSlot;
  for (int64_t slot = looked_at - 1; slot >= 0; --slot) {
    const int64_t chunk_start = slot + 1 >= kChunk ? slot + 1 - kChunk : 0;
    const int byte = chunks.At(slot, chunk_start);
    if (byte < 0) break;  // the file shrank under us: what is left is looked at from slot 0
    if (byte == 1) {
      last_marked = slot;
      break;
    }
  }
  for (int64_t slot = last_marked + 1; slot + 1 < size && slot < looked_at; ++slot) {
    const int byte = chunks.At(slot, slot);
    if (byte < 0) break;
    if (byte == 0) {
      chosen = slot;
      break;
    }
  }
  *error = chunks.error();
  return *error == platform::kDosOk ? chosen : kNoSlot;
}

// A receiver whose files cannot be used is passed by; the console hears of it once a minute.
void SkipReceiver(const HostLink& link, int node, const std::string& why) {
  link.NoticeAbout(node, "Message to node " + std::to_string(node) + " not delivered: " + why +
                             "; the node is passed by.");
}

// Opens one of a receiver's message files: a regular file with no other name, for a second name
// would let the delivery write into a file elsewhere. `name` gives the file's name for the console
// when it cannot be used.
template <typename Name>
bool OpenReceiverFile(const HostLink& link, int node, const std::string& path, Name name,
                      size_t record_size, platform::RecordFile* file) {
  const int code = platform::RecordFile::TryOpen(*link.files, path, record_size, file);
  if (code != platform::kDosOk) {
    SkipReceiver(link, node, name() + " cannot be used (" + platform::DosErrorName(code) + ")");
    return false;
  }
  const uint32_t names = file->NameCount();
  if (names == 1) return true;
  SkipReceiver(
      link, node,
      name() + " has " + std::to_string(names) + " names (a hard link) and is not written");
  return false;
}

// A receiver's file that could not be read, written or closed: the receiver is passed by, and
// nothing it has not already got is marked for it.
template <typename Name>
bool ReceiverFileWorked(const HostLink& link, int node, Name name, std::string_view operation,
                        int code) {
  if (code == platform::kDosOk) return true;
  SkipReceiver(
      link, node,
      std::string(operation) + " of " + name() + " failed (" + platform::DosErrorName(code) + ")");
  return false;
}

// The paths of the receivers' two files, made once for a whole send from the paths of node 0's:
// a receiver's differ from them only in the five digits of its number just before ".TCH". A
// number that five digits do not hold gets paths of its own.
class ReceiverPaths {
 public:
  explicit ReceiverPaths(const HostLink& link)
      : link_(link),
        flags_(link.PathOf(FlagFileName(0))),
        messages_(link.PathOf(MessageFileName(0))) {}
  const std::string& Flags(int node) {
    if (!Patchable(node)) return other_ = link_.PathOf(FlagFileName(node));
    return WithNumber(flags_, node);
  }
  const std::string& Messages(int node) {
    if (!Patchable(node)) return other_ = link_.PathOf(MessageFileName(node));
    return WithNumber(messages_, node);
  }

 private:
  static constexpr int kDigits = 5;
  static constexpr int kBeyondDigits = 100000;
  static bool Patchable(int node) { return node >= 0 && node < kBeyondDigits; }
  static const std::string& WithNumber(std::string& path, int node) {
    constexpr size_t kSuffix = 4;  // ".TCH"
    size_t at = path.size() - kSuffix;
    for (int digit = 0; digit < kDigits; ++digit, node /= 10) {
      path[--at] = static_cast<char>('0' + node % 10);
    }
    return path;
  }

  const HostLink& link_;
  std::string flags_;
  std::string messages_;
  std::string other_;
};

// CHGIDX.TCH, opened when the first change flags are to be raised, and kept open until Close.
class ChangeIndex {
 public:
  explicit ChangeIndex(const HostLink& link) : link_(link) {}
  // Raises the flags of `count` nodes next to one another, from `first` on, in one write.
  void Raise(int first, int count = 1) {
    static constexpr std::array<uint8_t, kHighestNode + 1> kRaised = [] {
      std::array<uint8_t, kHighestNode + 1> ones{};
      ones.fill(1);
      return ones;
    }();
    if (!file_) {
      file_.emplace(platform::RecordFile::Open(*link_.files, link_.PathOf(kChangeIndexFile),
                                               kFlagRecordSize));
    }
    file_->Seek(first);
    file_->Write({kRaised.data(), static_cast<size_t>(count)});
  }
  // True when the file is open and its name leads to another file by now (or to none).
  bool Replaced() const { return file_ && !file_->UnderItsName(); }
  void Close() {
    if (file_) file_->Close();
    file_.reset();
  }

 private:
  const HostLink& link_;
  std::optional<platform::RecordFile> file_;
};

// The change flags of a group send, whose receivers come in rising order: the flags of a run of
// receivers next to one another go up in one write after the run's records, so each flag still
// follows its own node's record, and no byte is written for a node that was not delivered to.
class FlagRuns {
 public:
  explicit FlagRuns(ChangeIndex& changes) : changes_(changes) {}
  // Before a delivery to `node`: the run at hand goes up unless `node` continues it.
  void Before(int node) {
    if (count_ > 0 && node != first_ + count_) Raise();
  }
  // After a delivery to `node` (that Before was told of) has placed its record.
  void Delivered(int node) {
    if (count_ == 0) first_ = node;
    ++count_;
  }
  // Raises the run at hand.
  void Raise() {
    if (count_ > 0) changes_.Raise(first_, count_);
    count_ = 0;
  }

 private:
  ChangeIndex& changes_;
  int first_ = 0;
  int count_ = 0;
};

// Places `record` (encoded) in the files of `node`, its slot marked; the caller raises its change
// flag. False when the receiver's files could not be used (it was passed by).
bool Deliver(const HostLink& link, int node, const MessageBytes& record, ReceiverPaths& paths) {
  const platform::Files& files = *link.files;
  auto flags = platform::RecordFile::Unopened(files);
  auto messages = platform::RecordFile::Unopened(files);
  const auto flag_name = [node] { return FlagFileName(node); };
  const auto message_name = [node] { return MessageFileName(node); };
  if (!OpenReceiverFile(link, node, paths.Flags(node), flag_name, kFlagRecordSize, &flags) ||
      !OpenReceiverFile(link, node, paths.Messages(node), message_name, kMessageRecordSize,
                        &messages)) {
    return false;
  }
  int read_error = platform::kDosOk;
  const int64_t slot = ChooseSlot(flags, &read_error);
  if (!ReceiverFileWorked(link, node, flag_name, "read", read_error)) return false;
  if (slot == kNoSlot) {
    SkipReceiver(link, node,
                 flag_name() + " has no usable slot below " + std::to_string(kSlotLimit));
    return false;
  }
  // Published, then marked: a reader never finds a marked slot whose record is not there yet,
  // and a write that fails (a full disk) leaves nothing marked.
  messages.Seek(slot);
  if (!ReceiverFileWorked(link, node, message_name, "write", messages.TryWrite(record)) ||
      !ReceiverFileWorked(link, node, message_name, "close", messages.TryClose())) {
    return false;
  }
  const uint8_t taken = 1;
  flags.Seek(slot);
  if (!ReceiverFileWorked(link, node, flag_name, "write", flags.TryWrite({&taken, 1})) ||
      !ReceiverFileWorked(link, node, flag_name, "close", flags.TryClose())) {
    return false;
  }
  return true;
}

// Group send: every node in use (byte exactly 1) but the module's, that `wanted` accepts.
//
// CHGIDX.TCH stays open for the whole send, which spares each delivery an open and a close, and
// the flags of receivers next to one another go up in one write after their records (FlagRuns):
// every byte written is the same as with a write per delivery. Should another file have been put
// under the name meanwhile, the flags of this send are raised in that one too at the end, so that
// no receiver misses its flag.
template <typename Wanted>
void SendToNodesInUse(const HostLink& link, const MessageRecord& record, Wanted wanted) {
  auto index =
      platform::RecordFile::Open(*link.files, link.PathOf(kNodeActivityFile), kFlagRecordSize);
  std::array<uint8_t, kHighestNode + 1> in_use{};
  const int64_t count = index.ReadUpTo(in_use);
  index.Close();
  std::array<bool, kHighestNode + 1> delivered{};
  // One encoding and one pair of paths for all the receivers.
  const MessageBytes bytes = EncodeMessage(record);
  ReceiverPaths paths(link);
  ChangeIndex changes(link);
  FlagRuns runs(changes);
  for (int node = 0; node < count; ++node) {
    if (node == link.own_node || in_use[static_cast<size_t>(node)] != 1 || !wanted(node)) continue;
    runs.Before(node);
    if (Deliver(link, node, bytes, paths)) {
      delivered[static_cast<size_t>(node)] = true;
      runs.Delivered(node);
    }
  }
  runs.Raise();
  const bool replaced = changes.Replaced();
  changes.Close();
  if (!replaced) return;
  ChangeIndex now_named(link);
  for (int node = 0; node < count; ++node) {
    if (delivered[static_cast<size_t>(node)]) now_named.Raise(node);
  }
  now_named.Close();
}

}  // namespace

void DeliverMessage(const HostLink& link, int node, const MessageRecord& record) {
  ReceiverPaths paths(link);
  ChangeIndex changes(link);
  if (Deliver(link, node, EncodeMessage(record), paths)) changes.Raise(node);
  changes.Close();
}

void SendToNode(const HostLink& link, int type, const Text& sender, const Text& text, int node) {
  DeliverMessage(link, node, BuildMessage(type, static_cast<int16_t>(node), sender, text));
}

void SendToAll(const HostLink& link, int type, const Text& sender, const Text& text) {
  SendToNodesInUse(link, BuildMessage(type, link.own_node, sender, text), [](int) { return true; });
}

void SendToAllExcept(const HostLink& link, int type, const Text& sender, const Text& text,
                     int except) {
  SendToNodesInUse(link, BuildMessage(type, link.own_node, sender, text),
                   [except](int node) { return node != except; });
}

void SendToTable(const HostLink& link, const PlayerStatusArray& status, int type,
                 const Text& sender, const Text& text) {
  SendToNodesInUse(link, BuildMessage(type, link.own_node, sender, text),
                   [&status](int node) { return status[static_cast<size_t>(node)] != 0; });
}

void SendToTableExcept(const HostLink& link, const PlayerStatusArray& status, int type,
                       const Text& sender, const Text& text, int except) {
  SendToNodesInUse(link, BuildMessage(type, link.own_node, sender, text), [&](int node) {
    return node != except && status[static_cast<size_t>(node)] != 0;
  });
}

}  // namespace hostlink
