#include "hostlink/senders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/link_test_fixture.h"

namespace hostlink {
namespace {

using Bytes = std::vector<uint8_t>;

class SendersTest : public testing::LinkTest {
 protected:
  Bytes Flags(int node) { return host_.ReadFile(FlagFileName(node)); }
  // Message file with one (zero) record per flag slot, as a host keeps it.
  void SetSlots(int node, const Bytes& slots) {
    host_.WriteFile(FlagFileName(node), slots);
    host_.WriteFile(MessageFileName(node), Bytes(slots.size() * kMessageRecordSize, 0));
  }
};

TEST_F(SendersTest, SlotChoice) {
  struct Case {
    Bytes before;
    int slot;
    Bytes after;
  } cases[] = {
      {{}, 0, {1}},
      {{1}, 1, {1, 1}},
      {{0}, 1, {0, 1}},
      {{1, 0, 1}, 1, {1, 1, 1}},
      {{0, 0}, 0, {1, 0}},
      {{1, 1, 0}, 3, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SetSlots(2, c.before);
    host_.SetInUse(2, 1);
    SendToNode(link_, MsgSystemText, "", "hello", 2);
    EXPECT_EQ(Flags(2), c.after);
    Bytes records = host_.ReadFile(MessageFileName(2));
    ASSERT_EQ(records.size(), std::max(c.before.size(), static_cast<size_t>(c.slot) + 1) *
                                  kMessageRecordSize);
    EXPECT_EQ(records[static_cast<size_t>(c.slot) * kMessageRecordSize + 41], 'h');
    EXPECT_EQ(host_.ChangeFlag(2), 1);
  }
}

TEST_F(SendersTest, SendToNodeWritesTheReceiverAsSender) {
  SendToNode(link_, MsgSystemText, std::string(31, 'n'), "text", 3);
  auto got = host_.Drain(3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from_node, 3);
  EXPECT_EQ(got[0].to_node, -1);
  EXPECT_EQ(got[0].sender, std::string(30, 'n'));
  MessageBytes expected =
      EncodeMessage(BuildMessage(MsgSystemText, 3, std::string(30, 'n'), "text"));
  EXPECT_EQ(got[0].raw, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(SendersTest, GroupSendsPickTheirReceivers) {
  host_.LogOnUser(1, "one");
  host_.LogOnUser(2, "two");
  host_.LogOnUser(3, "three");
  host_.LogOnUser(4, "four");
  host_.SetInUse(4, 2);  // anything but exactly 1 is not in use
  PlayerStatusArray status{};
  status[2] = 1;
  status[3] = 2;

  auto receivers = [&]() {
    std::vector<int> nodes;
    for (int node = 0; node <= kNodes; ++node) {
      if (node == 0) continue;
      for (const auto& m : host_.Drain(node)) {
        nodes.push_back(node);
        EXPECT_EQ(m.from_node, kOwnNode);
      }
    }
    return nodes;
  };
  SendToAll(link_, MsgSystemText, "", "all");
  EXPECT_EQ(receivers(), (std::vector<int>{1, 2, 3}));
  SendToAllExcept(link_, MsgSystemText, "", "all but 2", 2);
  EXPECT_EQ(receivers(), (std::vector<int>{1, 3}));
  SendToTable(link_, status, MsgSystemText, "", "table");
  EXPECT_EQ(receivers(), (std::vector<int>{2, 3}));
  SendToTableExcept(link_, status, MsgSystemText, "", "table but 3", 3);
  EXPECT_EQ(receivers(), (std::vector<int>{2}));
  status[kOwnNode] = 1;  // never the module's own node, even if it had a status
  SendToTable(link_, status, MsgSystemText, "", "table");
  EXPECT_EQ(receivers(), (std::vector<int>{2, 3}));
}

TEST_F(SendersTest, NodeZeroInUseIsReachedOnlyByTheNonTableSenders) {
  host_.WriteFile(FlagFileName(0), {});
  host_.WriteFile(MessageFileName(0), {});
  host_.SetInUse(0, 1);
  PlayerStatusArray status{};
  SendToTable(link_, status, MsgSystemText, "", "table");
  EXPECT_TRUE(host_.Drain(0).empty());
  SendToAll(link_, MsgSystemText, "", "all");
  EXPECT_EQ(host_.Drain(0).size(), 1u);
}

TEST_F(SendersTest, OnlyTheOwnNodeInUseChangesNoFile) {
  std::vector<Bytes> before;
  for (int node = 1; node <= kNodes; ++node) before.push_back(Flags(node));
  Bytes changes = host_.ReadFile(kChangeIndexFile);
  SendToAll(link_, MsgSystemText, "", "nobody hears");
  for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(Flags(node), before[static_cast<size_t>(node - 1)]);
  EXPECT_EQ(host_.ReadFile(kChangeIndexFile), changes);
}

TEST_F(SendersTest, AMissingMessageFileIsFatal) {
  std::remove(host_.PathOf(MessageFileName(6)).c_str());
  try {
    SendToNode(link_, MsgSystemText, "", "x", 6);
    FAIL() << "expected a fatal error";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.file, host_.PathOf(MessageFileName(6)));
  }
}

}  // namespace
}  // namespace hostlink
