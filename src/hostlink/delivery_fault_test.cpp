#include <gtest/gtest.h>

#include "hostlink/link.h"
#include "hostlink/records.h"
#include "hostlink/senders.h"
#include "platform/dos_error.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"

namespace hostlink {
namespace {


// The disk fills up while a message is delivered: the program ends with the write's error, and
// neither the receiver's slot nor its change flag, which tell the host that the message is
// there, is ever marked for the record cut short.
TEST(DeliveryFaultTest, ADiskThatFillsUpDuringADeliveryIsFatalBeforeTheMessageIsAnnounced) {
  platform::MemoryDisk disk;
  disk.files()["/w/NODEIDX2.TCH"] = {0, 1, 1};
  disk.files()["/w/CHGIDX.TCH"] = {0, 0, 0};
  disk.files()["/w/MIX00001.TCH"] = {};
  disk.files()["/w/MSG00001.TCH"] = {};
  disk.SetCapacity(3 + 3 + 100);  // room for a third of the record
  platform::Files files(disk, platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                std::chrono::milliseconds(10)},
              platform::ThrowFatal);
  HostLink link;
  link.work_path = "/w/";
  link.own_node = 2;
  link.files = &files;
  try {
    SendToNode(link, MsgSystemText, "", "too much", 1);
    FAIL() << "a full disk must be fatal";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, platform::kDosShortWrite);
    EXPECT_EQ(error.operation, "write");
    EXPECT_EQ(error.file, "/w/MSG00001.TCH");
  }
  EXPECT_EQ(disk.files()["/w/CHGIDX.TCH"][1], 0);
  EXPECT_TRUE(disk.files()["/w/MIX00001.TCH"].empty());
}

}  // namespace
}  // namespace hostlink
