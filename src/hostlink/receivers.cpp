#include "hostlink/receivers.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace hostlink {
namespace {

// Reads the module's byte of CHGIDX.TCH; false when it does not exist.
bool ReadOwnChangeFlag(const HostLink& link, uint8_t* flag) {
  auto changes =
      platform::RecordFile::Open(*link.files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
  changes.Seek(link.own_node);
  bool found = changes.Read({flag, 1});
  changes.Close();
  return found;
}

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

platform::RecordFile OpenMessages(const HostLink& link) {
  return platform::RecordFile::Open(*link.files, link.PathOf(MessageFileName(link.own_node)),
                                    kMessageRecordSize);
}

// (Re)opens the module's message file under its watch.
void OpenWatched(const HostLink& link, WatchedMessages& watched) {
  watched.file.reset();
  watched.file.emplace(OpenMessages(link));
  watched.watch->ReaderOpened();
}

bool IsBlank(const MessageBytes& bytes) {
  for (uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

// What one pass may spend waiting for records that are marked but not whole yet.
class StallBudget {
 public:
  StallBudget(platform::Clock& clock, std::chrono::nanoseconds budget)
      : clock_(clock), left_(budget) {}
  bool Left() const { return left_ > std::chrono::nanoseconds::zero(); }
  // Waits one settle time, and counts it.
  void Pause() {
    const std::chrono::nanoseconds start = clock_.Steady();
    clock_.Sleep(kSettleTime);
    left_ -= clock_.Steady() - start;
  }

 private:
  platform::Clock& clock_;
  std::chrono::nanoseconds left_;
};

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

// Reads the record of `slot` until it reads the same as the read before, kSettleTime or more
// after it, and is not blank: a record that a host is still writing, in one write or in parts,
// or has marked before writing it, is never taken. `first` is a read of the slot at least
// kSettleTime ago. Every further read waits kSettleTime on the pass's budget, so a record that
// keeps changing costs the pass no more than one that is not there; false once the budget is
// spent or a stop is requested with no whole record read.
bool ReadWholeRecord(const platform::Files& files, platform::RecordFile& messages, int64_t slot,
                     SlotRead previous, StallBudget& budget, MessageBytes* bytes) {
  for (;;) {
    const SlotRead now = ReadSlot(messages, slot);
    if (now.found && previous.found && now.bytes == previous.bytes && !IsBlank(now.bytes)) {
      *bytes = now.bytes;
      return true;
    }
    if (files.StopRequested() || !budget.Left()) return false;
    budget.Pause();
    previous = now;
  }
}

// When `slot` was first seen marked without a whole record: from the last pass's table, else now.
std::chrono::nanoseconds WaitingSince(const WaitingSlots& waiting, int64_t slot,
                                      std::chrono::nanoseconds now) {
  for (size_t i = 0; i < waiting.count; ++i) {
    if (waiting.slot[i] == slot) return waiting.since[i];
  }
  return now;
}

// One line for a pass's marked slots that had no whole record.
void ReportDropped(const HostLink& link, int64_t dropped, int64_t first_slot) {
  if (link.console == nullptr || dropped == 0) return;
  const std::string file = FlagFileName(link.own_node);
  link.console->WriteLine(
      dropped == 1 ? "Message in slot " + std::to_string(first_slot) + " of " + file +
                         " has no whole record; dropped."
                   : std::to_string(dropped) + " messages in " + file +
                         " had no whole record, the first in slot " +
                         std::to_string(first_slot) + "; dropped.");
}

}  // namespace

bool ChangeFlagSet(const HostLink& link) {
  uint8_t flag = 0;
  return ReadOwnChangeFlag(link, &flag) && flag == 1;
}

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

bool ReadPendingMessages(const HostLink& link, const MessageHandler& handle,
                         ChangeFlag change_flag) {
  const platform::Files& files = *link.files;
  platform::Clock& clock = files.clock();
  const int own = link.own_node;
  auto flags = platform::RecordFile::Open(files, link.PathOf(FlagFileName(own)), kFlagRecordSize);
  // Under a watch the message file stays open from pass to pass (the watch then sees only other
  // programs' opens); without one it is opened for the pass.
  WatchedMessages* const watched = link.watched_messages;
  platform::WriteWatch* const watch = watched != nullptr ? watched->watch.get() : nullptr;
  auto opened = platform::RecordFile::Unopened(files);
  if (watch == nullptr) {
    opened = OpenMessages(link);
  } else if (!watched->file || watch->NeedsReopen()) {
    OpenWatched(link, *watched);
  }
  platform::RecordFile& messages = watch == nullptr ? opened : *watched->file;
  // No other program has the message file open: what it holds now was written whole.
  const bool quiet = watch != nullptr && watch->BeginQuietRead();

  // Cleared before the scan: a delivery from here on raises it again for the next pass.
  if (change_flag == ChangeFlag::kClear) {
    auto changes = platform::RecordFile::Open(files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
    const uint8_t clear = 0;
    changes.Seek(own);
    changes.Write({&clear, 1});
    changes.Close();
  }

  StallBudget budget(clock, link.stall_budget);
  WaitingSlots still_waiting{};
  int64_t dropped = 0;
  int64_t first_dropped = 0;
  // One look at the slot bytes, up to kSlotLimit (64 KB at most, in one read), and only the slots
  // marked then are handled in this pass. A host puts each new message behind every slot still
  // marked, so the marked slots of one look are in the order they were sent; a pass that looked
  // again as it went could meet a message placed behind an older one that it had already passed
  // by as free. Whatever arrives meanwhile raises the change flag for the next pass.
  // A file of less than a chunk (all but a flooded one) is read whole by the first read; only a
  // longer one is sized and read again whole, up to the limit.
  std::vector<uint8_t> look(kSlotChunk);
  flags.Seek(0);
  int64_t count = flags.ReadUpTo(look);
  if (count == static_cast<int64_t>(kSlotChunk)) {
    look.resize(static_cast<size_t>(std::min(flags.Size(), kSlotLimit)));
    flags.Seek(0);
    count = flags.ReadUpTo(look);
  }
  // The records of up to kSettleGroup marked slots are read once, then again one settle time
  // later: the pass pays the settle time once per group, not once per message. When the watch
  // saw no other program with the file open from before these reads until after them, a record
  // read then is whole unless it is blank, and the settle time is spared.
  std::vector<SlotRead> first(static_cast<size_t>(kSettleGroup));
  // Reads the records of the slots from `group` to `end` that are marked 1 into `first`.
  auto read_group = [&](int64_t group, int64_t end) {
    int64_t read = 0;
    for (int64_t slot = group; slot < end; ++slot) {
      if (look[static_cast<size_t>(slot)] == 1) {
        first[static_cast<size_t>(read++)] = ReadSlot(messages, slot);
      }
    }
    return read;
  };
  for (int64_t group = 0; group < count;) {
    int64_t end = group;
    for (int64_t marked = 0; end < count && marked < kSettleGroup; ++end) {
      if (look[static_cast<size_t>(end)] == 1) ++marked;
    }
    const int64_t read = read_group(group, end);
    bool read_quietly = read > 0 && quiet && watch->StayedQuiet();
    // Another program has opened the file since the last pass and still has it open (a host
    // still writing): the pass waits for it to close, on its budget, and reads the group again.
    // A program that keeps the file open for good is not waited for.
    while (read > 0 && !read_quietly && watch != nullptr && watch->WriterArrived() &&
           budget.Left() && !files.StopRequested()) {
      budget.Pause();
      if (!watch->QuietNow()) continue;
      read_group(group, end);
      read_quietly = watch->StayedQuiet();
    }
    bool paused = false;  // a settle time has passed since the first reads
    if (read > 0 && !read_quietly) {
      clock.Sleep(kSettleTime);
      paused = true;
    }
    int64_t next_first = 0;
    for (int64_t slot = group; slot < end; ++slot) {
      const uint8_t byte = look[static_cast<size_t>(slot)];
      if (byte == 0) continue;
      MessageBytes bytes{};
      // Only a slot marked exactly 1 holds a message; any other mark is freed unread.
      bool whole = false;
      if (byte == 1) {
        const SlotRead& before = first[static_cast<size_t>(next_first++)];
        if (read_quietly && before.found && !IsBlank(before.bytes)) {
          bytes = before.bytes;
          whole = true;
        } else {
          // Not there yet (a host that marks before it writes): waited for as without a watch.
          if (!paused) budget.Pause();
          paused = true;
          whole = ReadWholeRecord(files, messages, slot, before, budget, &bytes);
        }
      }
      if (byte == 1 && !whole) {
        // Left marked for a later pass, until it has waited the retry bound; on a stop it is
        // left for whoever reads the files next.
        if (files.StopRequested()) continue;
        const std::chrono::nanoseconds now = clock.Steady();
        const std::chrono::nanoseconds since = WaitingSince(link.waiting, slot, now);
        if (now - since < platform::kRecordRetryBound &&
            still_waiting.count < WaitingSlots::kLimit) {
          still_waiting.slot[still_waiting.count] = slot;
          still_waiting.since[still_waiting.count] = since;
          ++still_waiting.count;
          continue;
        }
      }
      if (whole) {
        // Blanked before the slot is freed: a host that marks before it writes cannot have its
        // next record in this slot mistaken for this one.
        static constexpr MessageBytes kBlank{};
        messages.Seek(slot);
        messages.Write(kBlank);
      }
      const uint8_t free_slot = 0;
      flags.Seek(slot);
      flags.Write({&free_slot, 1});
      if (byte != 1) continue;
      if (!whole) {
        if (dropped++ == 0) first_dropped = slot;
        continue;
      }
      const MessageRecord record = DecodeMessage(bytes);
      if (record.from_node == own) {
        link.NoticeAbout(own, "A message that claims to come from the dealer's own node " +
                                  std::to_string(own) + " was dropped.");
        continue;
      }
      handle(record);
    }
    group = end;
  }
  flags.Close();
  if (watch == nullptr) {
    messages.Close();
  } else {
    watch->EndPass();
  }
  link.waiting = still_waiting;
  ReportDropped(link, dropped, first_dropped);
  return still_waiting.count > 0;
}

void WatchMessages(HostLink& link, WatchedMessages* watched) {
  if (watched == nullptr || !watched->watch) return;
  OpenWatched(link, *watched);
  link.watched_messages = watched;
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
