#include "hostlink/receivers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/link_test_fixture.h"
#include "hostlink/senders.h"

namespace hostlink {
namespace {

using Bytes = std::vector<uint8_t>;

class ReceiversTest : public testing::LinkTest {
 protected:
  kav::Message From(int node, const std::string& text) {
    kav::Message m;
    m.type = MsgPrivate;
    m.from_node = node;
    m.sender = "user" + std::to_string(node);
    m.text = text;
    return m;
  }
  std::vector<std::string> ReadTexts() {
    std::vector<std::string> texts;
    ReadPendingMessages(link_, [&](const MessageRecord& r) {
      texts.push_back(ZeroTerminatedToText(r.text).str());
    });
    return texts;
  }
  void SetOwnFiles(const Bytes& slots, const std::vector<std::string>& texts) {
    Bytes records;
    for (const std::string& text : texts) {
      Bytes r = From(1, text).Encode();
      records.insert(records.end(), r.begin(), r.end());
    }
    host_.WriteFile(FlagFileName(kOwnNode), slots);
    host_.WriteFile(MessageFileName(kOwnNode), records);
  }
};

TEST_F(ReceiversTest, HandsOverTheSlotsMarkedOneInOrderAndFreesEverySlot) {
  SetOwnFiles({1, 0, 1, 2}, {"first", "free", "third", "two"});
  host_.WriteFile(kChangeIndexFile, Bytes(kNodes + 1, 1));
  EXPECT_TRUE(ChangeFlagSet(link_));
  EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 0);
  EXPECT_FALSE(ChangeFlagSet(link_));
}

TEST_F(ReceiversTest, ChangeFlagIsExactlyOne) {
  Bytes changes(kNodes + 1, 0);
  changes[kOwnNode] = 2;
  host_.WriteFile(kChangeIndexFile, changes);
  EXPECT_FALSE(ChangeFlagSet(link_));
  host_.WriteFile(kChangeIndexFile, Bytes(kOwnNode, 1));  // own byte behind the end
  EXPECT_FALSE(ChangeFlagSet(link_));
}

TEST_F(ReceiversTest, EmptyFilesClearTheFlag) {
  host_.Deliver(kOwnNode, From(1, "x"));
  host_.WriteFile(FlagFileName(kOwnNode), {});
  EXPECT_TRUE(ReadTexts().empty());
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 0);
}

TEST_F(ReceiversTest, ARecordMissingBehindItsSlotIsDroppedWithAConsoleLine) {
  SetOwnFiles({1, 1, 1}, {"a", "b"});
  EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(console_.lines.size(), 1u);
  EXPECT_NE(console_.lines[0].find("slot 2"), std::string::npos);
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0}));
}

TEST_F(ReceiversTest, ADeliveryDuringTheScanIsNeverStranded) {
  host_.Deliver(kOwnNode, From(1, "before"));
  std::vector<std::string> texts;
  ReadPendingMessages(link_, [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
    if (texts.size() == 1) host_.Deliver(kOwnNode, From(2, "during"));
  });
  // Whether the scan saw it or not, the flag is up again or the message was handled.
  if (texts.size() == 1) {
    EXPECT_TRUE(ChangeFlagSet(link_));
    EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"during"}));
  } else {
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "during"}));
  }
}

TEST_F(ReceiversTest, AHostReusingFreedSlotsAtOnceLosesNothing) {
  // The host delivers from another thread while the dealer reads, reusing every freed slot.
  constexpr int kMessages = 300;
  std::atomic<bool> done{false};
  std::thread host_side([&] {
    kav::HostDir host(dir_.path());
    for (int i = 0; i < kMessages; ++i) host.Deliver(kOwnNode, From(1, std::to_string(i)));
    done = true;
  });
  std::vector<int> seen(kMessages, 0);
  auto read_all = [&] {
    ReadPendingMessages(link_, [&](const MessageRecord& r) {
      ++seen[static_cast<size_t>(std::stoi(ZeroTerminatedToText(r.text).str()))];
    });
  };
  while (!done) {
    if (ChangeFlagSet(link_)) read_all();
  }
  host_side.join();
  while (ChangeFlagSet(link_)) read_all();
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << "message " << i;
}

TEST_F(ReceiversTest, Lookups) {
  host_.LogOnUser(2, "^A^pAnn", true);
  host_.LogOnUser(3, "Bob", false);
  EXPECT_EQ(UserName(link_, 2), "^A^pAnn");
  EXPECT_TRUE(NodeIsFemale(link_, 2));
  EXPECT_FALSE(NodeIsFemale(link_, 3));
  EXPECT_EQ(UserName(link_, kNodes + 5), "");  // behind the end of the index
  EXPECT_FALSE(NodeIsFemale(link_, kNodes + 5));
  std::remove(host_.PathOf(kNodeIndexFile).c_str());  // no file is opened for these
  EXPECT_EQ(UserName(link_, 0), "everyone");
  EXPECT_EQ(UserName(link_, -1), "everyone");
  EXPECT_FALSE(NodeIsFemale(link_, 0));
}

}  // namespace
}  // namespace hostlink
