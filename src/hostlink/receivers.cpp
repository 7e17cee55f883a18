#include "hostlink/receivers.h"

#include <thread>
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

// Reads the record of `slot`. A blank record under a taken slot is one the host is still writing:
// it is read again until it is there or kUnwrittenRecordWait has passed. False when there is no
// record at all.
bool ReadSlotRecord(platform::RecordFile& messages, int64_t slot, uint8_t slot_byte,
                    MessageBytes* bytes) {
  messages.Seek(slot);
  bool found = messages.Read(*bytes);
  if (slot_byte != 1 || (found && !IsBlank(*bytes))) return found;
  const auto deadline = std::chrono::steady_clock::now() + kUnwrittenRecordWait;
  while ((!found || IsBlank(*bytes)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    messages.Seek(slot);
    found = messages.Read(*bytes);
  }
  return found;
}

}  // namespace

bool ChangeFlagSet(const HostLink& link) {
  uint8_t flag = 0;
  return ReadOwnChangeFlag(link, &flag) && flag == 1;
}

void ReadPendingMessages(const HostLink& link, const MessageHandler& handle) {
  const platform::Files& files = *link.files;
  const int own = link.own_node;
  auto flags = platform::RecordFile::Open(files, link.PathOf(FlagFileName(own)), kFlagRecordSize);
  auto messages =
      platform::RecordFile::Open(files, link.PathOf(MessageFileName(own)), kMessageRecordSize);

  // Cleared before the scan: a delivery from here on raises it again for the next pass.
  {
    auto changes = platform::RecordFile::Open(files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
    const uint8_t clear = 0;
    changes.Seek(own);
    changes.Write({&clear, 1});
    changes.Close();
  }

  std::vector<uint8_t> slots;
  int64_t next = 0;
  for (;;) {
    const int64_t size = flags.Size();
    if (next >= size) break;
    slots.resize(static_cast<size_t>(size - next));
    flags.Seek(next);
    const int64_t count = flags.ReadUpTo(slots);
    if (count == 0) break;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t slot = next + i;
      const uint8_t byte = slots[static_cast<size_t>(i)];
      if (byte == 0) continue;
      MessageBytes bytes{};
      const bool found = ReadSlotRecord(messages, slot, byte, &bytes);
      if (found) {
        // Blanked before the slot is freed: the host cannot write the slot's next record
        // before the slot reads 0.
        static constexpr MessageBytes kBlank{};
        messages.Seek(slot);
        messages.Write(kBlank);
      }
      const uint8_t free_slot = 0;
      flags.Seek(slot);
      flags.Write({&free_slot, 1});
      if (!found) {
        if (link.console != nullptr && byte == 1) {
          link.console->WriteLine("Message in slot " + std::to_string(slot) + " of " +
                                  FlagFileName(own) + " has no record; dropped.");
        }
        continue;
      }
      if (byte == 1) handle(DecodeMessage(bytes));
    }
    next += count;
  }
  flags.Close();
  messages.Close();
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
