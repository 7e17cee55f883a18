#include "host_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kav {
namespace {

class HostDirTest : public ::testing::Test {
 protected:
  HostDirTest() : dir_(tmp_.path()) { dir_.Init(8); }

  Message Text(const std::string& text) {
    Message m;
    m.type = kSystemText;
    m.from_node = 1;
    m.to_node = -1;
    m.sender = "Dealer";
    m.text = text;
    return m;
  }
  std::vector<uint8_t> Flags(int node) { return dir_.ReadFile(FlagFile(node)); }

  TempDir tmp_;
  HostDir dir_;
};

TEST_F(HostDirTest, InitMakesTheIndexFilesForNodesZeroToNAndTheMessageFilesOfOneToN) {
  EXPECT_EQ(dir_.ReadFile("NODEIDX.TCH"), std::vector<uint8_t>(9 * kNodeRecordBytes, 0));
  EXPECT_EQ(dir_.ReadFile("NODEIDX2.TCH"), std::vector<uint8_t>(9, 0));
  EXPECT_EQ(dir_.ReadFile("CHGIDX.TCH"), std::vector<uint8_t>(9, 0));
  EXPECT_EQ(dir_.NodeCount(), 9);
  for (int node = 1; node <= 8; ++node) {
    EXPECT_TRUE(dir_.ReadFile(FlagFile(node)).empty()) << node;
    EXPECT_TRUE(dir_.ReadFile(MessageFile(node)).empty()) << node;
  }
  EXPECT_FALSE(dir_.Exists("MIX00000.TCH"));
  EXPECT_FALSE(dir_.Exists("MIX00009.TCH"));
  EXPECT_EQ(FlagFile(255), "MIX00255.TCH");
  EXPECT_EQ(MessageFile(7), "MSG00007.TCH");
}

TEST_F(HostDirTest, DeliverFillsTheFirstFreeSlotThenRaisesTheChangeFlag) {
  EXPECT_EQ(dir_.Deliver(3, Text("one")), 0);
  EXPECT_EQ(dir_.Deliver(3, Text("two")), 1);
  EXPECT_EQ(dir_.Deliver(3, Text("three")), 2);
  EXPECT_EQ(dir_.ChangeFlag(3), 1);
  EXPECT_EQ(dir_.ChangeFlag(4), 0);

  dir_.WriteFile(FlagFile(3), {0, 1, 0, 0});    // the reader has freed slots 0, 2 and 3
  EXPECT_EQ(dir_.Deliver(3, Text("four")), 2);  // never before a slot still marked
  EXPECT_EQ(Flags(3), (std::vector<uint8_t>{0, 1, 1, 0}));
  dir_.WriteFile(FlagFile(3), {1, 0, 1});
  EXPECT_EQ(dir_.Deliver(3, Text("five")), 3);  // slot 1 lies before a mark: a new slot
  dir_.WriteFile(FlagFile(3), {2, 0});
  EXPECT_EQ(dir_.Deliver(3, Text("six")), 1);  // a slot of 2 is neither free nor a message

  std::vector<uint8_t> records = dir_.ReadFile(MessageFile(3));
  ASSERT_EQ(records.size(), 4u * kMessageBytes);
  std::vector<uint8_t> slot2(records.begin() + 2 * kMessageBytes,
                             records.begin() + 3 * kMessageBytes);
  EXPECT_EQ(slot2, Text("four").Encode());
}

TEST_F(HostDirTest, DeliverToEachReachesTheNodesGivenAndRaisesNoOtherChangeFlag) {
  std::remove((tmp_.path() + MessageFile(6)).c_str());  // node 6 cannot be reached
  dir_.WriteFile(FlagFile(3), {1, 0});                  // node 3 has an unread message
  EXPECT_EQ(dir_.DeliverToEach({2, 3, 4, 6, 7}, Text("hello")), 4);
  const std::vector<uint8_t> changes = dir_.ReadFile("CHGIDX.TCH");
  EXPECT_EQ(changes, (std::vector<uint8_t>{0, 0, 1, 1, 1, 0, 0, 1, 0}));
  for (const auto& [node, slot] :
       std::vector<std::pair<int, size_t>>{{2, 0}, {3, 1}, {4, 0}, {7, 0}}) {
    const std::vector<uint8_t> flags = Flags(node);
    ASSERT_EQ(flags.size(), slot + 1) << node;
    EXPECT_EQ(flags[slot], 1) << node;
    const std::vector<uint8_t> records = dir_.ReadFile(MessageFile(node));
    ASSERT_EQ(records.size(), (slot + 1) * kMessageBytes) << node;
    EXPECT_EQ(std::vector<uint8_t>(records.begin() + static_cast<long>(slot * kMessageBytes),
                                   records.end()),
              Text("hello").Encode())
        << node;
  }
  EXPECT_TRUE(Flags(6).empty());
}

// A reader that is never quite done keeps its last slots marked: from kHoldBackSlot on, a
// delivery waits for it to free them and starts again at slot 0; a reader that never does costs
// each delivery kHoldBackWait, and the message still goes behind the last mark.
TEST_F(HostDirTest, DeliverHoldsBackFromTheHoldBackSlotUntilTheReaderHasFreedItsSlots) {
  std::vector<uint8_t> marked(kHoldBackSlot, 0);
  marked.back() = 1;  // the last slot before the bound holds an unread message
  dir_.WriteFile(FlagFile(3), marked);
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dir_.Drain(3);
  });
  EXPECT_EQ(dir_.Deliver(3, Text("after the reader")), 0);
  reader.join();

  dir_.WriteFile(FlagFile(3), marked);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dir_.Deliver(3, Text("nobody reads")), static_cast<int>(kHoldBackSlot));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kHoldBackWait);
}

TEST_F(HostDirTest, DrainReadsTheSlotsMarkedOneInSlotOrderAndFreesThem) {
  dir_.Deliver(5, Text("a"));
  dir_.Deliver(5, Text("b"));
  dir_.Deliver(5, Text("c"));
  dir_.WriteFile(FlagFile(5), {1, 0, 1});

  ASSERT_EQ(dir_.Pending(5).size(), 2u);  // looking changes nothing
  EXPECT_EQ(dir_.ChangeFlag(5), 1);

  std::vector<Message> got = dir_.Drain(5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "a");
  EXPECT_EQ(got[1].text, "c");
  EXPECT_EQ(got[1].sender, "Dealer");
  EXPECT_EQ(Flags(5), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(dir_.ChangeFlag(5), 0);
  EXPECT_TRUE(dir_.Drain(5).empty());
  EXPECT_EQ(dir_.Deliver(5, Text("d")), 0);  // freed slots are used again
}

// A drain reads its records in windows of slots: what it takes and frees does not depend on
// where a window ends, on gaps between the marks, or on a blank record among them.
TEST_F(HostDirTest, ADrainOfManySlotsTakesEveryWholeRecordInOrderAndFreesEveryMark) {
  constexpr int kSlots = 300;
  const auto text = [](int i) { return std::string("m").append(std::to_string(i)); };
  for (int i = 0; i < kSlots; ++i) dir_.Deliver(5, Text(text(i)));
  std::vector<uint8_t> flags(kSlots, 1);
  for (int gap : {3, 127, 128, 129, 200}) flags[static_cast<size_t>(gap)] = 0;
  dir_.WriteAt(MessageFile(5), 150 * kMessageBytes, std::vector<uint8_t>(kMessageBytes, 0));
  dir_.WriteFile(FlagFile(5), flags);
  std::vector<std::string> expected;
  for (int i = 0; i < kSlots; ++i) {
    if (flags[static_cast<size_t>(i)] == 1 && i != 150) expected.push_back(text(i));
  }
  std::vector<std::string> got;
  for (const Message& m : dir_.Drain(5)) got.push_back(m.text);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Flags(5), std::vector<uint8_t>(kSlots, 0));
  const std::vector<uint8_t> records = dir_.ReadFile(MessageFile(5));
  for (int i = 0; i < kSlots; ++i) {
    const bool taken = flags[static_cast<size_t>(i)] == 1;
    const auto at = records.begin() + static_cast<std::ptrdiff_t>(i) * kMessageBytes;
    EXPECT_EQ(std::all_of(at, at + kMessageBytes, [](uint8_t b) { return b == 0; }),
              taken || i == 150)
        << i;
  }
}

TEST_F(HostDirTest, DrainWaitsForARecordThatIsMarkedButNotYetWritten) {
  // A sender marks slot 0 (appending it) and a moment later writes the record; then it reuses
  // the slot after a drain, and the old record, blanked by that drain, is read as not yet there.
  for (const char* text : {"first", "second"}) {
    dir_.WriteFile(FlagFile(5), {1});
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::vector<uint8_t> records = Text(text).Encode();
      dir_.WriteFile(MessageFile(5), records);
    });
    std::vector<Message> got = dir_.Drain(5);
    sender.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, text);
    EXPECT_EQ(dir_.ReadFile(MessageFile(5)), std::vector<uint8_t>(kMessageBytes, 0));
  }
  // A mark whose record never comes is freed after the wait.
  dir_.WriteFile(FlagFile(5), {1});
  EXPECT_TRUE(dir_.Drain(5).empty());
  EXPECT_EQ(Flags(5), (std::vector<uint8_t>{0}));
}

TEST_F(HostDirTest, ASplitDeliveryMarksFirstAndWritesTheRecordInTwoParts) {
  // The slow host that the dealer's whole-record rule is tried against.
  dir_.SplitWrites(std::chrono::milliseconds(20));
  std::atomic<bool> done{false};
  std::thread deliver([&] {
    dir_.Deliver(5, Text(std::string(200, 'x')));
    done = true;
  });
  int marked_half_seen = 0;
  while (!done) {
    const std::vector<uint8_t> flags = Flags(5);
    const size_t record_bytes = dir_.ReadFile(MessageFile(5)).size();
    if (!flags.empty() && flags[0] == 1 && record_bytes > 0 &&
        record_bytes < size_t{kMessageBytes}) {
      ++marked_half_seen;
    }
  }
  deliver.join();
  EXPECT_GT(marked_half_seen, 0);
  std::vector<Message> got = dir_.Drain(5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, std::string(200, 'x'));
}

TEST_F(HostDirTest, DrainWaitsForARecordCutShortUntilItIsWhole) {
  // A sender that marks first has written half the record when the drain looks.
  dir_.WriteFile(FlagFile(5), {1});
  std::vector<uint8_t> record = Text("every byte of it").Encode();
  std::vector<uint8_t> half(record.begin(), record.begin() + kMessageBytes / 2);
  dir_.WriteFile(MessageFile(5), half);
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dir_.WriteFile(MessageFile(5), record);
  });
  std::vector<Message> got = dir_.Drain(5);
  sender.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, record);
}

TEST_F(HostDirTest, MessagesKeepTheirFieldsCutToTheHostsWidths) {
  Message m = Text(std::string(300, 'x'));
  m.sender = std::string(40, 's');
  m.to_node = -1;
  std::vector<uint8_t> bytes = m.Encode();
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kMessageBytes));
  EXPECT_EQ(bytes[6], 0xFF);
  EXPECT_EQ(bytes[7], 0xFF);
  EXPECT_EQ(bytes[39], 's');
  EXPECT_EQ(bytes[40], 0);  // 30 characters and the zero
  EXPECT_EQ(bytes[295], 'x');
  EXPECT_EQ(bytes[296], 0);  // 255 characters and the zero
  Message back = Message::Decode(bytes);
  EXPECT_EQ(back.type, kSystemText);
  EXPECT_EQ(back.to_node, -1);
  EXPECT_EQ(back.sender.size(), 30u);
  EXPECT_EQ(back.text.size(), 255u);
}

TEST_F(HostDirTest, UsersOnTheHostAndTheDealersNode) {
  dir_.LogOnUser(2, "Ann", true);
  dir_.LogOnUser(4, "BJ\blackjack Dealer");
  dir_.LogOnUser(6, "Bob");
  dir_.LogOffUser(6);
  EXPECT_EQ(dir_.NodesInUse(), (std::vector<int>{2, 4}));
  EXPECT_EQ(dir_.FindDealer(), 4);
  EXPECT_TRUE(dir_.IsFemale(2));
  EXPECT_FALSE(dir_.IsFemale(4));
  EXPECT_EQ(dir_.Handle(6), "Bob");  // the record stays after log off

  dir_.LogOffUser(4);
  EXPECT_EQ(dir_.FindDealer(), std::nullopt);
}

}  // namespace
}  // namespace kav
