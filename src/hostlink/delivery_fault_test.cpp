#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/senders.h"
#include "platform/dos_error.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"

namespace hostlink {
namespace {

using Bytes = std::vector<uint8_t>;

// A host of nodes 0 to 2 on a disk in memory; the dealer is node 2 and a user is on node 1.
class DeliveryFaultTest : public ::testing::Test {
 protected:
  DeliveryFaultTest()
      : files_(disk_,
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(10)},
               platform::ThrowFatal) {
    disk_.files()["/w/NODEIDX2.TCH"] = {0, 1, 1};
    disk_.files()["/w/CHGIDX.TCH"] = {0, 0, 0};
    disk_.files()["/w/MIX00001.TCH"] = {};
    disk_.files()["/w/MSG00001.TCH"] = {};
    link_.work_path = "/w/";
    link_.own_node = 2;
    link_.files = &files_;
    link_.console = &console_;
  }
  uint64_t Stored() {
    uint64_t bytes = 0;
    for (const auto& [name, content] : disk_.files()) bytes += content.size();
    return bytes;
  }

  platform::MemoryDisk disk_;
  platform::Files files_;
  platform::RecordingConsole console_;
  HostLink link_;
};

// The disk fills up while a message is delivered: the receiver is passed by with a line, and
// neither its slot nor its change flag, which tell the host that a message is there, is marked
// for the record cut short or left without its mark. Once there is room, the next message is
// delivered whole into the slot the failed one would have had.
TEST_F(DeliveryFaultTest, AFullDiskPassesTheReceiverByAndItsNextMessageArrivesOnceThereIsRoom) {
  struct Case {
    const char* what;
    uint64_t room;
    const char* line;
  };
  const Case cases[] = {
      {"room for a third of the record", 100, "write of MSG00001.TCH failed (disk write error)"},
      {"room for the record, not its mark", kMessageRecordSize,
       "write of MIX00001.TCH failed (disk write error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_.files()["/w/MIX00001.TCH"] = {};
    disk_.files()["/w/MSG00001.TCH"] = {};
    disk_.files()["/w/CHGIDX.TCH"] = {0, 0, 0};
    link_.notices = {};
    console_.lines.clear();
    disk_.SetCapacity(static_cast<int64_t>(Stored() + c.room));
    SendToNode(link_, MsgSystemText, "", "too much", 1);
    EXPECT_EQ(disk_.files()["/w/CHGIDX.TCH"][1], 0);
    EXPECT_TRUE(disk_.files()["/w/MIX00001.TCH"].empty());
    ASSERT_EQ(console_.lines.size(), 1u);
    EXPECT_EQ(console_.lines[0], std::string("Message to node 1 not delivered: ") + c.line +
                                     "; the node is passed by.");

    disk_.SetCapacity(-1);
    SendToNode(link_, MsgSystemText, "", "room again", 1);
    EXPECT_EQ(disk_.files()["/w/MIX00001.TCH"], Bytes{1});
    const Bytes& messages = disk_.files()["/w/MSG00001.TCH"];
    ASSERT_EQ(messages.size(), kMessageRecordSize);
    MessageBytes record{};
    std::copy(messages.begin(), messages.end(), record.begin());
    EXPECT_EQ(ZeroTerminatedToText(DecodeMessage(record).text).str(), "room again");
    EXPECT_EQ(disk_.files()["/w/CHGIDX.TCH"][1], 1);
  }
}

// The host's index files are not a receiver's: a change flag that cannot be written ends the
// program with the write's error.
TEST_F(DeliveryFaultTest, AChangeFlagThatCannotBeWrittenIsFatal) {
  disk_.files()["/w/CHGIDX.TCH"] = {0};  // ends before node 1: its flag grows the file
  disk_.SetCapacity(static_cast<int64_t>(Stored() + 1 + kMessageRecordSize));
  try {
    SendToNode(link_, MsgSystemText, "", "hello", 1);
    FAIL() << "a change flag that cannot be written must be fatal";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, platform::kDosShortWrite);
    EXPECT_EQ(error.operation, "write");
    EXPECT_EQ(error.file, "/w/CHGIDX.TCH");
  }
}

}  // namespace
}  // namespace hostlink
