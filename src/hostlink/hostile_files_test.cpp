// The host's files as a broken or hostile peer might leave them: very long flag files, index
// files shorter than the nodes in use, records without a zero byte anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostlink/receivers.h"
#include "hostlink/senders.h"
#include "support/link_test_fixture.h"

namespace hostlink {
namespace {

using Bytes = std::vector<uint8_t>;

class HostileFilesTest : public testing::LinkTest {};

TEST_F(HostileFilesTest, AFlagFileOfAHundredThousandSlots) {
  constexpr size_t kSlots = 100000;
  constexpr size_t kBelowTheLimit = 60000;
  host_.LogOnUser(2, "two");
  host_.WriteFile(FlagFileName(2), Bytes(kBelowTheLimit, 1));
  host_.WriteFile(MessageFileName(2), Bytes(kBelowTheLimit * kMessageRecordSize, 0));
  SendToNode(link_, MsgSystemText, "", "the slot behind them all", 2);
  Bytes flags = host_.ReadFile(FlagFileName(2));
  ASSERT_EQ(flags.size(), kBelowTheLimit + 1);
  EXPECT_EQ(flags.back(), 1);
  EXPECT_EQ(host_.Pending(2).back().text, "the slot behind them all");

  // The dealer's own files: messages somewhere among a hundred thousand free slots; the one
  // behind the slot limit is never read.
  constexpr auto kLast = static_cast<size_t>(kSlotLimit - 1);
  Bytes own(kSlots, 0);
  own[7] = own[50000] = own[kLast] = own[kSlots - 1] = 1;
  Bytes records(kSlots * kMessageRecordSize, 0);
  for (size_t slot : {size_t{7}, size_t{50000}, kLast, kSlots - 1}) {
    kav::Message m;
    m.type = MsgPrivate;
    m.from_node = 1;
    m.text = "slot " + std::to_string(slot);
    Bytes r = m.Encode();
    std::copy(r.begin(), r.end(),
              records.begin() + static_cast<std::ptrdiff_t>(slot * kMessageRecordSize));
  }
  host_.WriteFile(FlagFileName(kOwnNode), own);
  host_.WriteFile(MessageFileName(kOwnNode), records);
  std::vector<std::string> texts;
  WaitingSlots waiting;
  ReadPendingMessages(link_, waiting, [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"slot 7", "slot 50000", "slot 65535"}));
  Bytes after(kSlots, 0);
  after[kSlots - 1] = 1;
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), after);
}

TEST_F(HostileFilesTest, IndexFilesShorterThanTheNodesInUse) {
  host_.LogOnUser(2, "two");
  host_.LogOnUser(7, "seven");
  // NODEIDX2.TCH ends before node 7: a group send reaches only the nodes it lists.
  Bytes activity = host_.ReadFile(kNodeActivityFile);
  activity.resize(4);
  host_.WriteFile(kNodeActivityFile, activity);
  SendToAll(link_, MsgSystemText, "", "hello");
  EXPECT_EQ(host_.Drain(2).size(), 1u);
  EXPECT_TRUE(host_.Drain(7).empty());
  // NODEIDX.TCH ends before node 7: no name, not female, and no wait beyond the retry bound.
  Bytes index = host_.ReadFile(kNodeIndexFile);
  index.resize(7 * kNodeIndexRecordSize + 50);  // half a record for node 7
  host_.WriteFile(kNodeIndexFile, index);
  EXPECT_EQ(UserName(link_, 7), "");
  EXPECT_FALSE(NodeIsFemale(link_, 7));
  EXPECT_EQ(UserName(link_, 2), "two");
}

TEST_F(HostileFilesTest, ANameWithoutAZeroByteIsCutAtItsField) {
  Bytes index = host_.ReadFile(kNodeIndexFile);
  for (size_t i = 0; i < kNodeIndexRecordSize; ++i) index[3 * kNodeIndexRecordSize + i] = 'Z';
  host_.WriteFile(kNodeIndexFile, index);
  EXPECT_EQ(UserName(link_, 3), std::string(31, 'Z'));
  EXPECT_FALSE(NodeIsFemale(link_, 3));  // gender bytes "ZZ"
}

// A peer's message file or flag file that is a second name of a file elsewhere is never written
// through: that receiver is passed by with a line, and the others get the message.
TEST_F(HostileFilesTest, APeerFileThatIsAHardLinkIsNotWrittenThrough) {
  for (int node : {2, 3, 4}) host_.LogOnUser(node, "user" + std::to_string(node));
  const std::string outside = dir_.path() + "outside.dat";
  host_.WriteFile("outside.dat", Bytes(900, 'x'));
  std::filesystem::remove(host_.PathOf(MessageFileName(2)));
  std::filesystem::create_hard_link(outside, host_.PathOf(MessageFileName(2)));
  std::filesystem::remove(host_.PathOf(FlagFileName(3)));
  std::filesystem::create_hard_link(outside, host_.PathOf(FlagFileName(3)));

  SendToAll(link_, MsgSystemText, "", "hello");
  EXPECT_EQ(host_.ReadFile("outside.dat"), Bytes(900, 'x'));
  EXPECT_EQ(host_.ChangeFlag(2), 0);
  EXPECT_EQ(host_.ChangeFlag(3), 0);
  EXPECT_EQ(host_.Drain(4).size(), 1u);
  EXPECT_EQ(console_.lines,
            (std::vector<std::string>{
                "Message to node 2 not delivered: MSG00002.TCH has 3 names (a hard link) and is "
                "not written; the node is passed by.",
                "Message to node 3 not delivered: MIX00003.TCH has 3 names (a hard link) and is "
                "not written; the node is passed by."}));
}

}  // namespace
}  // namespace hostlink
