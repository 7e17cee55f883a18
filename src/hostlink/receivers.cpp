#include "hostlink/receivers.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace hostlink {
namespace {

// Reads a node's NODEIDX.TCH record; false when the node lies behind the end of the file.
bool ReadNodeIndex(const HostLink& link, int node, NodeIndexRecord* record) {
  auto index =
      platform::RecordFile::Open(*link.files, link.PathOf(kNodeIndexFile), kNodeIndexRecordSize);
  index.Seek(node);
  NodeIndexBytes bytes{};
  bool found = index.Read(bytes);
  index.Close();
  if (found) *record = DecodeNodeIndex(bytes);
  return found;
}

bool IsBlank(const MessageBytes& bytes) {
  for (uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

// One read of a slot's record: what was there, if anything.
struct SlotRead {
  MessageBytes bytes{};
  bool found = false;
};

SlotRead ReadSlot(platform::RecordFile& messages, int64_t slot) {
  SlotRead read;
  messages.Seek(slot);
  read.found = messages.Read(read.bytes);
  return read;
}

bool Agree(const SlotRead& earlier, const SlotRead& later) {
  return earlier.found && later.found && earlier.bytes == later.bytes && !IsBlank(later.bytes);
}

// Whether the record changed between two reads (it came, went, or its bytes differ).
bool Differ(const SlotRead& earlier, const SlotRead& later) {
  return earlier.found != later.found || (later.found && earlier.bytes != later.bytes);
}

// What one pass may spend waiting for records that are marked but not whole yet.
class StallBudget {
 public:
  explicit StallBudget(const HostLink& link)
      : clock_(link.files->clock()), settle_(link.settle), left_(link.stall_budget) {}
  bool Left() const { return left_ > std::chrono::nanoseconds::zero(); }
  // Waits one settle time, and counts it.
  void Pause() {
    const std::chrono::nanoseconds start = clock_.Steady();
    clock_.Sleep(settle_);
    left_ -= clock_.Steady() - start;
  }

 private:
  platform::Clock& clock_;
  std::chrono::milliseconds settle_;
  std::chrono::nanoseconds left_;
};

// Where `slot` stands in the last pass's table of waiting slots; -1 when it is not there.
int WaitingIndex(const WaitingSlots& waiting, int64_t slot) {
  for (size_t i = 0; i < waiting.count; ++i) {
    if (waiting.slot[i] == slot) return static_cast<int>(i);
  }
  return -1;
}

// What the pass does with the marked slots that had no whole record.
class Unfinished {
 public:
  Unfinished(const HostLink& link, const WaitingSlots& before) : link_(link), before_(before) {}
  // When a read first showed the record of `slot` changing, as the last pass left it.
  std::chrono::nanoseconds ChangedBy(int64_t slot) const {
    const int at = WaitingIndex(before_, slot);
    return at < 0 ? WaitingSlots::kNoChangeSeen : before_.changed_by[static_cast<size_t>(at)];
  }
  // True when `slot` is to stay marked for a later pass (remembered with `changed_by`), false
  // when it is to be dropped (counted).
  bool KeepWaiting(int64_t slot, std::chrono::nanoseconds changed_by) {
    const std::chrono::nanoseconds now = link_.files->clock().Steady();
    const int at = WaitingIndex(before_, slot);
    const std::chrono::nanoseconds since = at < 0 ? now : before_.since[static_cast<size_t>(at)];
    if (now - since < platform::kRecordRetryBound && still_.count < WaitingSlots::kLimit) {
      still_.slot[still_.count] = slot;
      still_.since[still_.count] = since;
      still_.changed_by[still_.count] = changed_by;
      ++still_.count;
      return true;
    }
    if (dropped_++ == 0) first_dropped_ = slot;
    return false;
  }
  const WaitingSlots& still_waiting() const { return still_; }
  // One line for the pass's dropped slots.
  void Report() const {
    if (link_.console == nullptr || dropped_ == 0) return;
    const std::string file = FlagFileName(link_.own_node);
    link_.console->WriteLine(dropped_ == 1 ? "Message in slot " + std::to_string(first_dropped_) +
                                                 " of " + file + " has no whole record; dropped."
                                           : std::to_string(dropped_) + " messages in " + file +
                                                 " had no whole record, the first in slot " +
                                                 std::to_string(first_dropped_) + "; dropped.");
  }

 private:
  const HostLink& link_;
  const WaitingSlots& before_;
  WaitingSlots still_{};
  int64_t dropped_ = 0;
  int64_t first_dropped_ = 0;
};

// A slot marked 1 in the pass's look: its record as last read and when that read began, when a
// read first showed the record changing, and what the pass has found it to be.
struct MarkedSlot {
  enum class State { kOpen, kWhole, kKeepsChanging, kDone };
  int64_t slot = 0;
  SlotRead read;
  std::chrono::nanoseconds read_at{};
  std::chrono::nanoseconds changed_by = WaitingSlots::kNoChangeSeen;
  State state = State::kOpen;
};

// One pass over the module's own message files, step by step.
class Pass {
 public:
  Pass(const HostLink& link, const WaitingSlots& waiting)
      : link_(link),
        flags_(platform::RecordFile::Open(*link.files, link.PathOf(FlagFileName(link.own_node)),
                                          kFlagRecordSize)),
        messages_(platform::RecordFile::Open(
            *link.files, link.PathOf(MessageFileName(link.own_node)), kMessageRecordSize)),
        budget_(link),
        unfinished_(link, waiting) {}

  // The pass's one look at the slot bytes, up to kSlotLimit (64 KB at most, in one read). A file
  // of less than a chunk (all but a flooded one) is read whole by the first read; only a longer
  // one is sized and read again whole, up to the limit.
  void LookAtSlots() {
    look_.resize(kSlotChunk);
    flags_.Seek(0);
    int64_t count = flags_.ReadUpTo(look_);
    if (count == static_cast<int64_t>(kSlotChunk)) {
      look_.resize(static_cast<size_t>(std::min(flags_.Size(), kSlotLimit)));
      flags_.Seek(0);
      count = flags_.ReadUpTo(look_);
    }
    look_.resize(static_cast<size_t>(count));
    const auto marked = static_cast<int64_t>(std::count(look_.begin(), look_.end(), uint8_t{1}));
    group_.reserve(static_cast<size_t>(std::min(marked, kSettleGroup)));
  }

  // The next part of the look: up to kSettleGroup slots marked 1 (and the other marks among
  // them). False when the look is done.
  bool NextGroup() {
    begin_ = end_;
    group_.clear();
    const auto size = static_cast<int64_t>(look_.size());
    for (; end_ < size && group_.size() < static_cast<size_t>(kSettleGroup); ++end_) {
      if (look_[static_cast<size_t>(end_)] == 1) group_.push_back({end_, {}});
    }
    return begin_ < end_;
  }

  // Any mark of the group but 1 is freed unread.
  void FreeOtherMarks() {
    for (int64_t slot = begin_; slot < end_; ++slot) {
      const uint8_t mark = look_[static_cast<size_t>(slot)];
      if (mark != 0 && mark != 1) FreeSlot(slot);
    }
  }

  // The first read of every record of the group.
  void ReadMarkedRecords() {
    for (MarkedSlot& marked : group_) {
      marked.changed_by = unfinished_.ChangedBy(marked.slot);
      marked.read_at = clock().Steady();
      marked.read = ReadSlot(messages_, marked.slot);
    }
  }

  // One settle time after the first reads every record is read again, and those that are whole
  // are handed on at once, in slot order: a record still being written holds none of them back.
  // One whose reads disagree is read again, a settle time after the read before, on the pass's
  // budget, and handed on once whole, so that a record that a host is still writing (in one
  // write or in parts, each record within the settle time) or has marked before writing it is
  // not taken half written; one that keeps changing is dropped; a stop ends the waits.
  void SettleAndHandOn(const MessageHandler& handle) {
    if (group_.empty()) return;
    clock().Sleep(link_.settle);
    ReadOpenRecordsAgain();
    HandOnWhatIsDecided(handle);
    while (AnyOpen() && !link_.files->StopRequested() && budget_.Left()) {
      budget_.Pause();
      ReadOpenRecordsAgain();
      HandOnWhatIsDecided(handle);
    }
    LeaveTheRest();
  }

  // Closes the files and says what was dropped; returns the slots that wait for later passes.
  WaitingSlots Finish() {
    flags_.Close();
    messages_.Close();
    unfinished_.Report();
    return unfinished_.still_waiting();
  }

 private:
  platform::Clock& clock() const { return link_.files->clock(); }

  bool AnyOpen() const {
    return std::any_of(group_.begin(), group_.end(), [](const MarkedSlot& marked) {
      return marked.state == MarkedSlot::State::kOpen;
    });
  }

  // Reads each record still open again: whole when the read agrees with the one before and is
  // not blank. A host finishes writing a record within the settle time after it begins, so once
  // a read has shown the record changing, it is whole to every read that begins a settle time
  // later: a record that still differs between two such reads keeps changing.
  void ReadOpenRecordsAgain() {
    for (MarkedSlot& marked : group_) {
      if (marked.state != MarkedSlot::State::kOpen) continue;
      const std::chrono::nanoseconds start = clock().Steady();
      const SlotRead now = ReadSlot(messages_, marked.slot);
      if (Agree(marked.read, now)) {
        marked.state = MarkedSlot::State::kWhole;
      } else if (Differ(marked.read, now)) {
        if (marked.changed_by == WaitingSlots::kNoChangeSeen) {
          marked.changed_by = clock().Steady();
        } else if (marked.read_at - marked.changed_by >= link_.settle) {
          marked.state = MarkedSlot::State::kKeepsChanging;
        }
      }
      marked.read = now;
      marked.read_at = start;
    }
  }

  // The group's records decided since the last call, in slot order: a whole one is blanked (309
  // zero bytes, which no host sends, so that a host that marks before it writes cannot have its
  // next record in this slot mistaken for this one), then its slot freed, then it is handed on;
  // one that keeps changing is freed, with a console line a minute.
  void HandOnWhatIsDecided(const MessageHandler& handle) {
    for (MarkedSlot& marked : group_) {
      if (marked.state == MarkedSlot::State::kKeepsChanging) {
        marked.state = MarkedSlot::State::kDone;
        FreeSlot(marked.slot);
        link_.NoticeAbout(link_.own_node, "Message in slot " + std::to_string(marked.slot) +
                                              " of " + FlagFileName(link_.own_node) +
                                              " kept changing past the settle time; dropped.");
        continue;
      }
      if (marked.state != MarkedSlot::State::kWhole) continue;
      marked.state = MarkedSlot::State::kDone;
      static constexpr MessageBytes kBlank{};
      messages_.Seek(marked.slot);
      messages_.Write(kBlank);
      FreeSlot(marked.slot);
      const MessageRecord record = DecodeMessage(marked.read.bytes);
      if (record.from_node == link_.own_node) {
        link_.NoticeAbout(link_.own_node,
                          "A message that claims to come from the dealer's own node " +
                              std::to_string(link_.own_node) + " was dropped.");
        continue;
      }
      handle(record);
    }
  }

  // The records still open when the pass stops waiting for them: each waits for a later pass or
  // is dropped (Unfinished); on a stop they are left for whoever reads the files next.
  void LeaveTheRest() {
    if (link_.files->StopRequested()) return;
    for (const MarkedSlot& marked : group_) {
      if (marked.state != MarkedSlot::State::kOpen) continue;
      if (!unfinished_.KeepWaiting(marked.slot, marked.changed_by)) FreeSlot(marked.slot);
    }
  }

  void FreeSlot(int64_t slot) {
    const uint8_t free_slot = 0;
    flags_.Seek(slot);
    flags_.Write({&free_slot, 1});
  }

  const HostLink& link_;
  platform::RecordFile flags_;
  platform::RecordFile messages_;
  StallBudget budget_;
  Unfinished unfinished_;
  std::vector<uint8_t> look_;
  std::vector<MarkedSlot> group_;
  int64_t begin_ = 0;  // the group: the slots of the look from begin_ to end_
  int64_t end_ = 0;
};

}  // namespace

bool TakeChangeFlag(const HostLink& link) {
  auto changes =
      platform::RecordFile::Open(*link.files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
  changes.Seek(link.own_node);
  uint8_t flag = 0;
  const bool set = changes.Read({&flag, 1}) && flag == 1;
  if (set) {
    const uint8_t clear = 0;
    changes.Seek(link.own_node);
    changes.Write({&clear, 1});
  }
  changes.Close();
  return set;
}

bool ReadPendingMessages(const HostLink& link, WaitingSlots& waiting,
                         const MessageHandler& handle) {
  Pass pass(link, waiting);
  // A host puts each new message behind every slot still marked, so the marked slots of one look
  // are in the order they were sent; a pass that looked again as it went could meet a message
  // placed behind an older one that it had already passed by as free.
  pass.LookAtSlots();
  while (pass.NextGroup()) {
    pass.FreeOtherMarks();
    pass.ReadMarkedRecords();
    pass.SettleAndHandOn(handle);
  }
  waiting = pass.Finish();
  return waiting.count > 0;
}

Text UserName(const HostLink& link, int node) {
  if (node <= 0) return "everyone";
  NodeIndexRecord record;
  if (!ReadNodeIndex(link, node, &record)) return {};
  return ZeroTerminatedToText(record.handle);
}

bool NodeIsFemale(const HostLink& link, int node) {
  if (node < 1) return false;
  NodeIndexRecord record;
  return ReadNodeIndex(link, node, &record) && record.gender == 1;
}

}  // namespace hostlink
