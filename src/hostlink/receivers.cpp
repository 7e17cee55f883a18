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

uint64_t Fingerprint(const MessageBytes& bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash | 1;  // never 0, which stands for "nothing taken yet"
}

// Reads the record of `slot`; when it matches the record taken from that slot last time, reads
// again until it changes or kUnwrittenRecordWait has passed. False when there is no record.
bool ReadSlotRecord(platform::RecordFile& messages, SlotMemory& memory, int64_t slot,
                    MessageBytes* bytes) {
  messages.Seek(slot);
  if (!messages.Read(*bytes)) return false;
  const auto index = static_cast<size_t>(slot);
  if (memory.fingerprints.size() <= index) memory.fingerprints.resize(index + 1, 0);
  const uint64_t previous = memory.fingerprints[index];
  uint64_t now = Fingerprint(*bytes);
  const auto deadline = std::chrono::steady_clock::now() + kUnwrittenRecordWait;
  while (now == previous && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    messages.Seek(slot);
    if (!messages.Read(*bytes)) return false;
    now = Fingerprint(*bytes);
  }
  memory.fingerprints[index] = now;
  return true;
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
      const bool found = ReadSlotRecord(messages, *link.own_slots, slot, &bytes);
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
