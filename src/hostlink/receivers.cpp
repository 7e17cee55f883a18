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
  // Waits a little, and counts it.
  void Pause() {
    const std::chrono::nanoseconds start = clock_.Steady();
    clock_.Sleep(std::chrono::microseconds(100));
    left_ -= clock_.Steady() - start;
  }

 private:
  platform::Clock& clock_;
  std::chrono::nanoseconds left_;
};

// Reads the record of `slot` until two reads in a row agree and it is not blank: a record that a
// host is still writing, or has marked before writing it, is never taken. Waits only while the
// pass's budget lasts; false when no whole record was read by then.
bool ReadWholeRecord(platform::RecordFile& messages, int64_t slot, StallBudget& budget,
                     MessageBytes* bytes) {
  MessageBytes previous{};
  messages.Seek(slot);
  bool previous_found = messages.Read(previous);
  for (;;) {
    messages.Seek(slot);
    const bool found = messages.Read(*bytes);
    if (found && previous_found && *bytes == previous && !IsBlank(*bytes)) return true;
    // A read that differs from the one before may have met a write under way: read again at
    // once. Nothing new, or nothing at all: wait a little for the host.
    const bool changing = found && previous_found && *bytes != previous;
    if (!changing) {
      if (!budget.Left()) return false;
      budget.Pause();
    }
    previous = *bytes;
    previous_found = found;
  }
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

void ReadPendingMessages(const HostLink& link, const MessageHandler& handle,
                         ChangeFlag change_flag) {
  const platform::Files& files = *link.files;
  const int own = link.own_node;
  auto flags = platform::RecordFile::Open(files, link.PathOf(FlagFileName(own)), kFlagRecordSize);
  auto messages =
      platform::RecordFile::Open(files, link.PathOf(MessageFileName(own)), kMessageRecordSize);

  // Cleared before the scan: a delivery from here on raises it again for the next pass.
  if (change_flag == ChangeFlag::kClear) {
    auto changes = platform::RecordFile::Open(files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
    const uint8_t clear = 0;
    changes.Seek(own);
    changes.Write({&clear, 1});
    changes.Close();
  }

  StallBudget budget(files.clock(), link.stall_budget);
  int64_t dropped = 0;
  int64_t first_dropped = 0;
  // One look at the slot bytes, up to kSlotLimit (64 KB at most, in one read), and only the slots
  // marked then are handled in this pass. A host puts each new message behind every slot still
  // marked, so the marked slots of one look are in the order they were sent; a pass that looked
  // again as it went could meet a message placed behind an older one that it had already passed
  // by as free. Whatever arrives meanwhile raises the change flag for the next pass.
  const int64_t size = flags.Size();
  std::vector<uint8_t> look(static_cast<size_t>(std::min(size, kSlotLimit)));
  flags.Seek(0);
  const int64_t count = flags.ReadUpTo(look);
  for (int64_t slot = 0; slot < count; ++slot) {
    const uint8_t byte = look[static_cast<size_t>(slot)];
    if (byte == 0) continue;
    MessageBytes bytes{};
    // Only a slot marked exactly 1 holds a message; any other mark is freed unread.
    const bool whole = byte == 1 && ReadWholeRecord(messages, slot, budget, &bytes);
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
  flags.Close();
  messages.Close();
  ReportDropped(link, dropped, first_dropped);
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
