#include "hostlink/senders.h"

#include <array>
#include <vector>

namespace hostlink {
namespace {

constexpr int kHighestNode = 255;

// The first free slot among all but the last; appends a new free slot when there is none.
int64_t ChooseSlot(platform::RecordFile& flags) {
  std::vector<uint8_t> bytes(static_cast<size_t>(flags.Size()));
  flags.Seek(0);
  const int64_t count = flags.ReadUpTo(bytes);
  for (int64_t slot = 0; slot + 1 < count; ++slot) {
    if (bytes[static_cast<size_t>(slot)] == 0) return slot;
  }
  // The file is empty, or only its last slot is left: a new free slot goes behind the end.
  const uint8_t free_slot = 0;
  flags.Seek(count);
  flags.Write({&free_slot, 1});
  return count;
}

// Group send: every node in use (byte exactly 1) but the module's, that `wanted` accepts.
template <typename Wanted>
void SendToNodesInUse(const HostLink& link, const MessageRecord& record, Wanted wanted) {
  auto index = platform::RecordFile::OpenRetried(*link.files, link.PathOf(kNodeActivityFile),
                                                 kFlagRecordSize);
  std::array<uint8_t, kHighestNode + 1> in_use{};
  const int64_t count = index.ReadUpTo(in_use);
  for (int node = 0; node < count; ++node) {
    if (node != link.own_node && in_use[static_cast<size_t>(node)] == 1 && wanted(node)) {
      DeliverMessage(link, node, record);
    }
  }
  index.Close();
}

}  // namespace

void DeliverMessage(const HostLink& link, int node, const MessageRecord& record) {
  const platform::Files& files = *link.files;
  auto flags = platform::RecordFile::Open(files, link.PathOf(FlagFileName(node)), kFlagRecordSize);
  const int64_t slot = ChooseSlot(flags);
  const uint8_t taken = 1;
  flags.Seek(slot);
  flags.Write({&taken, 1});

  auto messages =
      platform::RecordFile::Open(files, link.PathOf(MessageFileName(node)), kMessageRecordSize);
  messages.Seek(slot);
  messages.Write(EncodeMessage(record));
  messages.Close();
  flags.Close();

  auto changes =
      platform::RecordFile::Open(files, link.PathOf(kChangeIndexFile), kFlagRecordSize);
  changes.Seek(node);
  changes.Write({&taken, 1});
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
