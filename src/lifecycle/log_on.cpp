#include "lifecycle/log_on.h"

#include <array>
#include <functional>

#include "hostlink/senders.h"
#include "hostlink/text.h"
#include "platform/dir_entry.h"
#include "platform/dos_error.h"
#include "platform/record_file.h"

namespace lifecycle {
namespace {

void WriteNodeByte(const hostlink::HostLink& link, uint8_t value) {
  platform::RecordFile file = platform::RecordFile::Open(
      *link.files, link.PathOf(hostlink::kNodeActivityFile), hostlink::kFlagRecordSize);
  file.Seek(link.own_node);
  const std::array<uint8_t, 1> byte{value};
  file.Write(byte);
  file.Close();
}

void CreateEmpty(const hostlink::HostLink& link, const std::string& name, size_t record_size) {
  platform::RecordFile::Create(*link.files, link.PathOf(name), record_size).Close();
}

// One attempt, no retry, nothing fatal: the node's NODEIDX2.TCH byte back to 0.
void TryToFreeNode(platform::Disk& disk, const std::string& path, uint8_t node) {
  int handle = -1;
  if (disk.Open(path, &handle) != platform::kDosOk) return;
  const uint8_t free_byte = 0;
  disk.WriteAt(handle, node, &free_byte, 1);
  disk.Close(handle);
}

}  // namespace

hostlink::NodeIndexBytes DealerNodeRecord() {
  hostlink::NodeIndexRecord record;
  hostlink::TextToZeroTerminated(kDealerHandle, record.handle);
  hostlink::TextToZeroTerminated(kDealerSecondText, record.second_text);
  hostlink::TextToZeroTerminated(kDealerLabel, record.label_text);
  record.gender = 0;
  record.reserved6 = 1;
  record.reserved8 = 1;
  record.reserved9 = -1;
  return hostlink::EncodeNodeIndex(record);
}

void ClaimNode(const hostlink::HostLink& link) {
  // Both names are looked at before either file is made, so that a link in the place of the
  // second leaves the first as it was.
  const std::string message_file = hostlink::MessageFileName(link.own_node);
  const std::string flag_file = hostlink::FlagFileName(link.own_node);
  for (const std::string& name : {message_file, flag_file}) {
    if (platform::EntryAt(link.PathOf(name)) == platform::EntryKind::kOther)
      link.files->Fail(platform::kDosAccessDenied, "create", link.PathOf(name));
  }
  CreateEmpty(link, message_file, hostlink::kMessageRecordSize);
  CreateEmpty(link, flag_file, hostlink::kFlagRecordSize);

  // The record before the mark: a node marked in use always shows whose it is, so that a dealer
  // that dies right after marking it leaves a ghost that the next start recognises.
  platform::RecordFile index = platform::RecordFile::Open(
      *link.files, link.PathOf(hostlink::kNodeIndexFile), hostlink::kNodeIndexRecordSize);
  index.Seek(link.own_node);
  index.Write(DealerNodeRecord());
  index.Close();

  WriteNodeByte(link, 1);
  platform::SetFatalCleanup([&disk = link.files->disk(),
                             path = link.PathOf(hostlink::kNodeActivityFile),
                             node = link.own_node] { TryToFreeNode(disk, path, node); });
}

void LogOn(const hostlink::HostLink& link, const std::function<void()>& claimed) {
  link.console->WriteLine("Logging onto KAV as node " + hostlink::NumberText(link.own_node).str());
  ClaimNode(link);
  if (claimed) claimed();
  hostlink::SendToAll(link, hostlink::MsgLogOn, kDealerHandle, "");
  hostlink::SendToAll(link, hostlink::MsgSystemText, "",
                      "^I^i*** Blackjack v2.00 Game Module Active ***");
  hostlink::SendToAll(link, hostlink::MsgSystemText, "",
                      "^A^nType ^A^p/BJ HELP ^A^nfor the commands.");
}

void LogOff(const hostlink::HostLink& link, ConsoleScreen& console) {
  hostlink::SendToAll(link, hostlink::MsgLogOff, "^A^mThe ^A^pBlackjack Dealer", "");
  hostlink::SendToAll(link, hostlink::MsgSystemText, "",
                      "^I^i*** Blackjack v2.00 Game Module Deactivated ***");
  WriteNodeByte(link, 0);
  platform::SetFatalCleanup(nullptr);
  console.Reset();
}

}  // namespace lifecycle
