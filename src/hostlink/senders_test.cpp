#include "hostlink/senders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_system.h"
#include "platform/dos_error.h"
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
      {{0, 0}, 0, {1, 0}},
      {{1, 1, 0}, 3, {1, 1, 0, 1}},
      // Never before a slot still marked: the reader would show the new message first.
      {{1, 0, 1}, 3, {1, 0, 1, 1}},
      {{0, 0, 1}, 3, {0, 0, 1, 1}},
      {{0, 1, 0}, 3, {0, 1, 0, 1}},
      {{0, 1, 0, 0}, 2, {0, 1, 1, 0}},
      {{1, 1, 0, 0, 0}, 2, {1, 1, 1, 0, 0}},
      {{1, 2, 0, 0}, 2, {1, 2, 1, 0}},  // a slot of 2 is neither free nor a message
  };
  for (const Case& c : cases) {
    SetSlots(2, c.before);
    host_.SetInUse(2, 1);
    SCOPED_TRACE(::testing::PrintToString(c.before));
    SendToNode(link_, MsgSystemText, "", "hello", 2);
    EXPECT_EQ(Flags(2), c.after);
    Bytes records = host_.ReadFile(MessageFileName(2));
    ASSERT_EQ(records.size(),
              std::max(c.before.size(), static_cast<size_t>(c.slot) + 1) * kMessageRecordSize);
    EXPECT_EQ(records[static_cast<size_t>(c.slot) * kMessageRecordSize + 41], 'h');
    EXPECT_EQ(host_.ChangeFlag(2), 1);
  }
}

TEST_F(SendersTest, ABurstIsReadInTheOrderItWasSentWhileTheReaderFreesSlotsBehindIt) {
  // A reader that takes the first message of every three: freed slots lie before marked ones.
  std::vector<std::string> shown;
  for (int i = 0; i < 40; ++i) {
    SendToNode(link_, MsgSystemText, "", "line " + std::to_string(i), 2);
    if (i % 3 != 2) continue;
    Bytes flags = Flags(2);
    for (size_t slot = 0; slot < flags.size(); ++slot) {
      if (flags[slot] != 1) continue;
      Bytes records = host_.ReadFile(MessageFileName(2));
      shown.push_back(
          kav::Message::Decode(
              Bytes(records.begin() + static_cast<std::ptrdiff_t>(slot * kMessageRecordSize),
                    records.begin() + static_cast<std::ptrdiff_t>((slot + 1) * kMessageRecordSize)))
              .text);
      flags[slot] = 0;
      host_.WriteFile(FlagFileName(2), flags);
      break;
    }
  }
  for (const kav::Message& m : host_.Drain(2)) shown.push_back(m.text);
  ASSERT_EQ(shown.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(shown[static_cast<size_t>(i)], "line " + std::to_string(i));
}

TEST_F(SendersTest, TheRecordIsWrittenBeforeItsSlotIsMarkedAndTheFlagRaisedLast) {
  testing::WatchedDisk disk;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal);
  HostLink link = link_;
  link.files = &files;
  SetSlots(2, {1, 0, 0});
  SendToNode(link, MsgSystemText, "", "reused slot", 2);
  SendToNode(link, MsgSystemText, "", "new slot", 2);
  EXPECT_EQ(disk.writes,
            (std::vector<std::string>{"MSG00002.TCH@309", "MIX00002.TCH@1", "CHGIDX.TCH@2",
                                      "MSG00002.TCH@927", "MIX00002.TCH@3", "CHGIDX.TCH@2"}));
  EXPECT_EQ(Flags(2), (Bytes{1, 1, 0, 1}));
}

// One delivery asks the disk only what it needs: each file is opened once, and the open's own
// look at it answers whether it may be written (a regular file with one name), so nothing else
// is asked of it before its slots are read and its record and mark written.
TEST_F(SendersTest, ADeliveryAsksTheDiskNothingButItsOpensReadsWritesAndCloses) {
  for (int node : {1, 2}) host_.LogOnUser(node, "user");
  SetSlots(2, {1, 0, 0});
  testing::WatchedDisk disk;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal);
  HostLink link = link_;
  link.files = &files;
  SendToAll(link, MsgSystemText, "", "all");
  auto delivery = [](int node) {
    const std::string flags = FlagFileName(node), messages = MessageFileName(node);
    return std::vector<std::string>{"open " + flags,     "open " + messages,  "read " + flags,
                                    "write " + messages, "close " + messages, "write " + flags,
                                    "close " + flags};
  };
  // The index read once; CHGIDX.TCH opened once, both flags (nodes 1 and 2, next to each other)
  // raised in one write after both records, and the file looked at under its name at the end.
  std::vector<std::string> expected = {"open NODEIDX2.TCH", "read NODEIDX2.TCH",
                                       "close NODEIDX2.TCH"};
  for (int node : {1, 2}) {
    const std::vector<std::string> one = delivery(node);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  expected.insert(expected.end(), {"open CHGIDX.TCH", "write CHGIDX.TCH", "under-name CHGIDX.TCH",
                                   "close CHGIDX.TCH"});
  EXPECT_EQ(disk.calls, expected);
}

// A group send raises the flags of each run of receivers next to one another in one write after
// the run's records; a node passed by (its files missing) or not in use ends a run and keeps its
// flag down.
TEST_F(SendersTest, AGroupSendRaisesEachRunOfNeighboursFlagsAfterTheirRecords) {
  const std::vector<int> reached = {1, 2, 4, 6, 8};  // 3 passed by, 5 the module's, 7 not in use
  for (int node : {1, 2, 3, 4, 6, 8}) host_.LogOnUser(node, "user");
  std::filesystem::remove(host_.PathOf(FlagFileName(3)));
  testing::WatchedDisk disk;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal);
  HostLink link = link_;
  link.files = &files;
  SendToAll(link, MsgSystemText, "", "all");
  auto delivery = [](int node) {
    return std::vector<std::string>{MessageFileName(node) + "@0", FlagFileName(node) + "@0"};
  };
  std::vector<std::string> expected;
  for (int node : reached) {
    const std::vector<std::string> one = delivery(node);
    expected.insert(expected.end(), one.begin(), one.end());
    if (node != 1)
      expected.push_back(std::string("CHGIDX.TCH@").append(std::to_string(node == 2 ? 1 : node)));
  }
  EXPECT_EQ(disk.writes, expected);
  for (int node = 1; node <= kNodes; ++node) {
    const bool got = std::find(reached.begin(), reached.end(), node) != reached.end();
    EXPECT_EQ(host_.ChangeFlag(node), got ? 1 : 0) << node;
    if (node != 3) {
      EXPECT_EQ(host_.Pending(node).size(), got ? 1u : 0u) << node;
    }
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

// Every receiver's files are found under its own number, whatever its count of digits, in a
// group send (one send, many receivers) and in a send to one node.
TEST_F(SendersTest, EachReceiverIsReachedUnderItsOwnNumberOfAnyWidth) {
  host_.Init(255);
  host_.LogOnUser(kOwnNode, "BJ\blackjack Dealer");
  const std::vector<int> users = {1, 9, 10, 99, 100, 123, 200, 254, 255};
  for (int node : users) host_.LogOnUser(node, "user");
  SendToAll(link_, MsgSystemText, "", "all");
  SendToNode(link_, MsgSystemText, "", "one", 123);
  for (int node = 1; node <= 255; ++node) {
    std::vector<std::string> texts;
    for (const auto& m : host_.Drain(node)) texts.push_back(m.text);
    std::vector<std::string> expected;
    if (std::find(users.begin(), users.end(), node) != users.end()) expected.push_back("all");
    if (node == 123) expected.push_back("one");
    EXPECT_EQ(texts, expected) << node;
  }
}

TEST_F(SendersTest, AChangeIndexReplacedDuringAGroupSendGetsTheFlagsOfTheWholeSend) {
  for (int node = 1; node <= 4; ++node) {
    host_.LogOnUser(node, "user");
    SetSlots(node, {1, 0});
  }
  testing::WatchedDisk disk;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal);
  HostLink link = link_;
  link.files = &files;
  // While the send looks at node 3's slots, a copy of CHGIDX.TCH (flags of nodes 1 and 2 raised
  // by then) is put under the name; node 4's flag goes into the new file from then on.
  const std::string changes = host_.PathOf(kChangeIndexFile);
  bool replaced = false;
  std::error_code refused;
  disk.before_read = [&](const std::string& name, uint64_t) {
    if (name != FlagFileName(3) || replaced || refused) return;
    Bytes copy = host_.ReadFile(kChangeIndexFile);
    copy[1] = copy[2] = 0;
    host_.WriteFile("NEWCHG.TCH", copy);
    std::filesystem::rename(host_.PathOf("NEWCHG.TCH"), changes, refused);
    replaced = !refused;
  };
  SendToAll(link, MsgSystemText, "", "all");
  // Windows keeps a file that the dealer holds open from being replaced at all.
  if (refused) GTEST_SKIP() << "this system does not replace an open file: " << refused.message();
  ASSERT_TRUE(replaced);
  for (int node = 1; node <= 4; ++node) EXPECT_EQ(host_.ChangeFlag(node), 1) << node;
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 0);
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
  for (int node = 1; node <= kNodes; ++node)
    EXPECT_EQ(Flags(node), before[static_cast<size_t>(node - 1)]);
  EXPECT_EQ(host_.ReadFile(kChangeIndexFile), changes);
}

TEST_F(SendersTest, AReceiverWithoutUsableFilesIsPassedByWithOneLineAMinute) {
  namespace fs = std::filesystem;
  const std::string victim = dir_.path() + "victim";
  host_.WriteFile("victim", Bytes{'k', 'e', 'e', 'p'});
  for (int node = 1; node <= 4; ++node) host_.LogOnUser(node, "user" + std::to_string(node));
  host_.LogOnUser(6, "six");
  // Node 1: a link in place of its message file; 2: no flag file; 3: a directory; 4: a FIFO.
  fs::remove(host_.PathOf(MessageFileName(1)));
  // Where no link can be made (Windows without the privilege, Wine), the file is just missing,
  // which is answered the same way.
  kav::MakeSymbolicLink(victim, host_.PathOf(MessageFileName(1)));
  fs::remove(host_.PathOf(FlagFileName(2)));
  fs::remove(host_.PathOf(MessageFileName(3)));
  fs::create_directory(host_.PathOf(MessageFileName(3)));
  fs::remove(host_.PathOf(FlagFileName(4)));
  ASSERT_TRUE(kav::MakeNonFileEntry(host_.PathOf(FlagFileName(4))));

  SendToAll(link_, MsgSystemText, "", "hello");
  SendToAll(link_, MsgSystemText, "", "again");
  ASSERT_EQ(console_.lines.size(), 4u) << ::testing::PrintToString(console_.lines);
  for (int node = 1; node <= 4; ++node) {
    const std::string& line = console_.lines[static_cast<size_t>(node - 1)];
    EXPECT_EQ(line.rfind("Message to node " + std::to_string(node) + " not delivered: ", 0), 0u)
        << line;
  }
  EXPECT_NE(console_.lines[0].find("MSG00001.TCH cannot be used (file not found)"),
            std::string::npos);
  EXPECT_EQ(host_.ReadFile("victim"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(Flags(1).empty());  // nothing marked where no record could go
  for (int node = 1; node <= 4; ++node) EXPECT_EQ(host_.ChangeFlag(node), 0) << node;
  EXPECT_EQ(host_.Drain(6).size(), 2u);  // the others hear everything
}

TEST_F(SendersTest, SlotsFromTheLimitOnAreNeverUsed) {
  // A file full of marked slots up to the limit: there is no slot left to take.
  host_.WriteFile(FlagFileName(2), Bytes(static_cast<size_t>(kSlotLimit), 1));
  SendToNode(link_, MsgSystemText, "", "no room", 2);
  EXPECT_EQ(Flags(2).size(), static_cast<size_t>(kSlotLimit));
  EXPECT_TRUE(host_.ReadFile(MessageFileName(2)).empty());
  EXPECT_EQ(host_.ChangeFlag(2), 0);
  ASSERT_EQ(console_.lines.size(), 1u);
  EXPECT_NE(console_.lines[0].find("MIX00002.TCH has no usable slot below 65536"),
            std::string::npos);
  // One slot fewer: the new slot is the last one allowed.
  host_.WriteFile(FlagFileName(3), Bytes(static_cast<size_t>(kSlotLimit - 1), 1));
  SendToNode(link_, MsgSystemText, "", "just fits", 3);
  Bytes flags = Flags(3);
  ASSERT_EQ(flags.size(), static_cast<size_t>(kSlotLimit));
  EXPECT_EQ(host_.Pending(3).back().text, "just fits");
}

TEST_F(SendersTest, ASparseFlagFileOfFourGigabytesIsNeverReadWhole) {
  const std::string path = host_.PathOf(FlagFileName(2));
  std::filesystem::resize_file(path, uint64_t{4} << 30);
  SendToNode(link_, MsgSystemText, "", "first slot", 2);
  // No slot below the limit is marked: slot 0 is free and far from the last one.
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t{4} << 30);
  uint8_t first = 0;
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&first), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(host_.ChangeFlag(2), 1);
}

TEST_F(SendersTest, AMissingChangeIndexIsFatal) {
  std::remove(host_.PathOf(kChangeIndexFile).c_str());
  try {
    SendToNode(link_, MsgSystemText, "", "x", 6);
    FAIL() << "expected a fatal error";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.file, host_.PathOf(kChangeIndexFile));
  }
}

}  // namespace
}  // namespace hostlink
