#include "hostlink/receivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/senders.h"
#include "support/link_test_fixture.h"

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
    ReadPendingMessages(link_, waiting_, [&](const MessageRecord& r) {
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
  WaitingSlots waiting_;
};

TEST_F(ReceiversTest, HandsOverTheSlotsMarkedOneInOrderAndFreesEverySlot) {
  SetOwnFiles({1, 0, 1, 2}, {"first", "free", "third", "two"});
  host_.WriteFile(kChangeIndexFile, Bytes(kNodes + 1, 1));
  EXPECT_TRUE(TakeChangeFlag(link_));
  EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 0);
  EXPECT_FALSE(TakeChangeFlag(link_));
}

TEST_F(ReceiversTest, TakingTheChangeFlagClearsOnlyAFlagThatIsExactlyOne) {
  Bytes changes(kNodes + 1, 1);
  changes[kOwnNode] = 2;
  host_.WriteFile(kChangeIndexFile, changes);
  EXPECT_FALSE(TakeChangeFlag(link_));
  EXPECT_EQ(host_.ReadFile(kChangeIndexFile), changes) << "a 2 is no flag, and left alone";
  changes[kOwnNode] = 1;
  host_.WriteFile(kChangeIndexFile, changes);
  EXPECT_TRUE(TakeChangeFlag(link_));
  changes[kOwnNode] = 0;
  EXPECT_EQ(host_.ReadFile(kChangeIndexFile), changes) << "only the own byte cleared";
  EXPECT_FALSE(TakeChangeFlag(link_));
  host_.WriteFile(kChangeIndexFile, Bytes(kOwnNode, 1));  // own byte behind the end
  EXPECT_FALSE(TakeChangeFlag(link_));
  EXPECT_EQ(host_.ReadFile(kChangeIndexFile), Bytes(kOwnNode, 1));
}

TEST_F(ReceiversTest, APassAfterTheFlagWasTakenLeavesANewFlagForTheNextPass) {
  host_.Deliver(kOwnNode, From(1, "first"));
  ASSERT_TRUE(TakeChangeFlag(link_));
  host_.Deliver(kOwnNode, From(2, "during"));  // raises the flag again before the scan
  std::vector<std::string> texts;
  ReadPendingMessages(link_, waiting_, [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "during"}));
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 1) << "the pass must not clear what it did not take";
}

TEST_F(ReceiversTest, AnEmptyFlagFileGivesNothing) {
  host_.Deliver(kOwnNode, From(1, "x"));
  host_.WriteFile(FlagFileName(kOwnNode), {});
  EXPECT_TRUE(TakeChangeFlag(link_));
  EXPECT_TRUE(ReadTexts().empty());
  EXPECT_EQ(host_.ChangeFlag(kOwnNode), 0);
}

TEST_F(ReceiversTest, AMarkedSlotWithoutItsRecordWaitsForLaterPassesUntilTheRetryBound) {
  platform::FakeClock clock;
  platform::Files files(platform::RealDisk(), files_.policy(), testing::ThrowFatal, {}, clock);
  link_.files = &files;
  SetOwnFiles({1, 1, 1}, {"a", "b"});
  // Slot 2 has no record yet: left marked, no line, and the pass says that something waits.
  std::vector<std::string> texts;
  auto handle = [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
  };
  EXPECT_TRUE(ReadPendingMessages(link_, waiting_, handle));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 1}));
  EXPECT_TRUE(console_.lines.empty()) << ::testing::PrintToString(console_.lines);
  // A slow host writes it well after the pass gave up on it: the next pass takes it.
  clock.Advance(std::chrono::milliseconds(400));
  Bytes records = host_.ReadFile(MessageFileName(kOwnNode));
  const Bytes late = From(1, "late").Encode();
  records.insert(records.end(), late.begin(), late.end());
  host_.WriteFile(MessageFileName(kOwnNode), records);
  EXPECT_FALSE(ReadPendingMessages(link_, waiting_, handle));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0}));
  // A mark whose record never comes waits about the retry bound, then goes with one line.
  host_.WriteFile(FlagFileName(kOwnNode), {0, 0, 0, 1});
  const int64_t first_seen = clock.now_ms();
  while (ReadPendingMessages(link_, waiting_, handle)) {
    ASSERT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0, 1}));
    ASSERT_LT(clock.now_ms() - first_seen, platform::kRecordRetryBound.count() + 1000);
  }
  EXPECT_GE(clock.now_ms() - first_seen, platform::kRecordRetryBound.count());
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(console_.lines,
            (std::vector<std::string>{"Message in slot 3 of " + FlagFileName(kOwnNode) +
                                      " has no whole record; dropped."}));
  EXPECT_EQ(texts.size(), 3u);
}

TEST_F(ReceiversTest, APassPaysOneSettleTimeForAllItsWholeRecordsAndReadsEachTwice) {
  testing::WatchedDisk disk;
  platform::FakeClock clock;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal, {}, clock);
  link_.files = &files;
  int record_reads = 0;
  disk.before_read = [&](const std::string& name, uint64_t) {
    if (name == MessageFileName(kOwnNode)) ++record_reads;
  };
  for (const std::chrono::milliseconds settle :
       {std::chrono::milliseconds(20), std::chrono::milliseconds(55)}) {
    SCOPED_TRACE(settle.count());
    link_.settle = settle;
    SetOwnFiles({1, 0, 1, 1}, {"bet 20", "", "hit", "stay"});
    record_reads = 0;
    const int64_t before = clock.now_ms();
    EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"bet 20", "hit", "stay"}));
    EXPECT_EQ(clock.now_ms() - before, settle.count());
    EXPECT_EQ(record_reads, 6);
  }
}

TEST_F(ReceiversTest, TwentyEmptyMarkedSlotsCostAPassLittleAndWaitOnlyAsFarAsTheTableHoldsThem) {
  // Twenty marked slots: ten with blank records, ten with none at all, then a real message.
  Bytes slots(20, 1);
  Bytes records(10 * kMessageRecordSize, 0);
  host_.WriteFile(FlagFileName(kOwnNode), slots);
  host_.WriteFile(MessageFileName(kOwnNode), records);
  host_.Deliver(kOwnNode, From(1, "after them"));
  // Every wait of the pass goes through the files' clock: on a fake one it takes no time, and the
  // clock shows that the pass waited its stall budget in all, besides the settle time that every
  // pass with messages pays once (its last pause may pass the budget by one settle time).
  platform::FakeClock clock;
  platform::Files files(platform::RealDisk(), files_.policy(), testing::ThrowFatal, {}, clock);
  link_.files = &files;
  EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"after them"}));
  EXPECT_GE(clock.now_ms(), link_.stall_budget.count() + link_.settle.count());
  EXPECT_LE(clock.now_ms(), link_.stall_budget.count() + 2 * link_.settle.count());
  // The first ones wait in the table; those beyond it are dropped at once, with one line.
  constexpr auto kHeld = static_cast<int64_t>(WaitingSlots::kLimit);
  Bytes expected(21, 0);
  std::fill(expected.begin(), expected.begin() + kHeld, 1);
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), expected);
  ASSERT_EQ(console_.lines.size(), 1u) << ::testing::PrintToString(console_.lines);
  EXPECT_EQ(console_.lines[0],
            std::to_string(20 - kHeld) + " messages in " + FlagFileName(kOwnNode) +
                " had no whole record, the first in slot " + std::to_string(kHeld) + "; dropped.");
  // Each later pass costs no more, and once they have waited the retry bound they go, in one line.
  int passes = 0;
  for (int64_t before = clock.now_ms(); ReadTexts().empty() && ++passes < 100;) {
    EXPECT_LE(clock.now_ms() - before, link_.stall_budget.count() + 2 * link_.settle.count());
    before = clock.now_ms();
    if (console_.lines.size() > 1) break;
  }
  ASSERT_EQ(console_.lines.size(), 2u) << ::testing::PrintToString(console_.lines);
  EXPECT_EQ(console_.lines[1], std::to_string(kHeld) + " messages in " + FlagFileName(kOwnNode) +
                                   " had no whole record, the first in slot 0; dropped.");
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), Bytes(21, 0));
  EXPECT_FALSE(ReadPendingMessages(link_, waiting_, [](const MessageRecord&) {}));
}

// A peer rewrites the marked record of slot 0 before every read, while another user's command
// waits in slot 1: that command is handed on after the one settle time that every record pays,
// and the record that keeps changing is dropped in the same pass, with one line a minute however
// often the peer marks it again.
TEST_F(ReceiversTest, ARecordThatKeepsChangingIsDroppedAtOnceAndHoldsUpNoOtherRecord) {
  testing::WatchedDisk disk;
  platform::FakeClock clock;
  bool stop = false;
  platform::Files files(
      disk, files_.policy(), testing::ThrowFatal, [&stop] { return stop; }, clock);
  link_.files = &files;
  int rewrites = 0;
  disk.tamper_read = [&](const std::string& name, uint64_t offset, std::span<uint8_t> bytes) {
    if (name == MessageFileName(kOwnNode) && offset == 0) {
      bytes[100] = static_cast<uint8_t>(++rewrites);
    }
  };
  std::vector<std::pair<std::string, int64_t>> handed;  // text, and the clock when handed on
  auto handle = [&](const MessageRecord& r) {
    handed.emplace_back(ZeroTerminatedToText(r.text).str(), clock.now_ms());
  };
  const std::string line = "Message in slot 0 of " + FlagFileName(kOwnNode) +
                           " kept changing past the settle time; dropped.";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SetOwnFiles({1, 1}, {"bet 20", "cd"});
    handed.clear();
    rewrites = 0;
    const int64_t before = clock.now_ms();
    EXPECT_FALSE(ReadPendingMessages(link_, waiting_, handle)) << "nothing is left waiting";
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, "cd");
    EXPECT_EQ(handed[0].second - before, link_.settle.count()) << "answered at once";
    // Four reads a settle time apart: the change seen at the second, and seen again between
    // two reads that began a settle time after it.
    EXPECT_EQ(rewrites, 4);
    EXPECT_EQ(clock.now_ms() - before, 3 * link_.settle.count());
    EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0, 0}));
    EXPECT_EQ(console_.lines, std::vector<std::string>{line});
  }
  // With a stop requested the pass ends after its first look, and leaves the slot marked.
  stop = true;
  SetOwnFiles({1}, {"bet 20"});
  rewrites = 0;
  const int64_t before = clock.now_ms();
  ReadPendingMessages(link_, waiting_, handle);
  EXPECT_EQ(rewrites, 2);
  EXPECT_EQ(clock.now_ms() - before, link_.settle.count());
  EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{1}));
}

// What becomes of a marked record by what its reads show, one read after the other (the last
// one shown again for every later read), the reads a settle time apart. A host that keeps the
// contract finishes a record within the settle time after it begins: the record is then whole
// from a settle time after its first change was seen, and is taken. One that still changes
// after that is dropped, in the pass that sees it, or in the next one when the pass's budget
// ends before (a settle time longer than the budget).
TEST_F(ReceiversTest, WhatBecomesOfAMarkedRecordByWhatItsReadsShow) {
  struct Case {
    const char* what;
    int settle_ms;
    std::vector<std::string> reads;  // "" is a blank record
    const char* taken;               // nullptr: dropped as changing
    int passes;
  };
  const std::vector<Case> cases = {
      {"whole at once", 20, {"cd"}, "cd", 1},
      {"first read in the middle of the write", 20, {"c", "cd"}, "cd", 1},
      {"marked first, written across the second read", 20, {"", "c", "cd"}, "cd", 1},
      {"written across the second read", 20, {"b", "be", "bet 20"}, "bet 20", 1},
      {"changing at every read", 20, {"a", "b", "c", "d", "e", "f"}, nullptr, 1},
      {"whole only once it changed for longer than the settle time",
       20,
       {"a", "b", "c", "d"},
       nullptr,
       1},
      {"a settle time beyond the budget: judged in the next pass",
       250,
       {"a", "b", "c", "d", "e", "f"},
       nullptr,
       2},
      {"a settle time beyond the budget, whole in the next pass",
       250,
       {"a", "b", "bet 20"},
       "bet 20",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WatchedDisk disk;
    platform::FakeClock clock;
    platform::Files files(disk, files_.policy(), testing::ThrowFatal, {}, clock);
    HostLink link = link_;
    link.files = &files;
    link.settle = std::chrono::milliseconds(c.settle_ms);
    console_.lines.clear();
    notices_ = {};
    waiting_ = {};
    SetOwnFiles({1}, {"unused"});
    size_t reads = 0;
    disk.tamper_read = [&](const std::string& name, uint64_t, std::span<uint8_t> bytes) {
      if (name != MessageFileName(kOwnNode)) return;
      const std::string& shown = c.reads[std::min(reads++, c.reads.size() - 1)];
      const Bytes record = shown.empty() ? Bytes(kMessageRecordSize, 0) : From(1, shown).Encode();
      std::copy(record.begin(), record.end(), bytes.begin());
    };
    std::vector<std::string> texts;
    int passes = 0;
    while (passes < 10) {
      ++passes;
      if (!ReadPendingMessages(link, waiting_, [&](const MessageRecord& r) {
            texts.push_back(ZeroTerminatedToText(r.text).str());
          })) {
        break;
      }
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(host_.ReadFile(FlagFileName(kOwnNode)), (Bytes{0}));
    if (c.taken != nullptr) {
      EXPECT_EQ(texts, std::vector<std::string>{c.taken});
      EXPECT_TRUE(console_.lines.empty()) << ::testing::PrintToString(console_.lines);
    } else {
      EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
      EXPECT_EQ(console_.lines.size(), 1u) << ::testing::PrintToString(console_.lines);
    }
  }
}

TEST_F(ReceiversTest, ARecordIsTakenOnlyWhenTwoReadsAgreeAndItIsNotBlank) {
  testing::WatchedDisk disk;
  platform::Files files(disk, files_.policy(), testing::ThrowFatal);
  HostLink link = link_;
  link.files = &files;
  const Bytes whole = From(1, "bet 20").Encode();
  host_.WriteFile(FlagFileName(kOwnNode), {1, 1});
  host_.WriteFile(MessageFileName(kOwnNode), Bytes(2 * kMessageRecordSize, 0));
  int record_reads = 0;
  // Slot 0: a host that marked the slot first writes the record while the dealer reads it, and
  // the first read meets the write half done. Slot 1: marked, and written only later.
  disk.before_read = [&](const std::string& name, uint64_t offset) {
    if (name != MessageFileName(kOwnNode)) return;
    if (offset == 0 && record_reads++ == 0) {
      Bytes records = host_.ReadFile(MessageFileName(kOwnNode));
      std::copy(whole.begin(), whole.end(), records.begin());
      host_.WriteFile(MessageFileName(kOwnNode), records);
    }
    if (offset == kMessageRecordSize && ++record_reads == 6) {
      Bytes records = host_.ReadFile(MessageFileName(kOwnNode));
      std::copy(whole.begin(), whole.end(), records.begin() + kMessageRecordSize);
      host_.WriteFile(MessageFileName(kOwnNode), records);
    }
  };
  bool torn_once = false;
  disk.tamper_read = [&](const std::string& name, uint64_t offset, std::span<uint8_t> bytes) {
    if (name != MessageFileName(kOwnNode) || offset != 0 || torn_once) return;
    torn_once = true;
    std::fill(bytes.begin() + 43, bytes.end(), 0);  // the text cut after "be"
  };
  std::vector<std::string> texts;
  ReadPendingMessages(link, waiting_, [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"bet 20", "bet 20"}));
  EXPECT_TRUE(console_.lines.empty()) << ::testing::PrintToString(console_.lines);
}

TEST_F(ReceiversTest, AMessageFromTheDealersOwnNodeIsDropped) {
  host_.Deliver(kOwnNode, From(kOwnNode, "on"));
  host_.Deliver(kOwnNode, From(2, "on"));
  host_.Deliver(kOwnNode, From(kOwnNode, "bet 100"));
  std::vector<int> from;
  ReadPendingMessages(link_, waiting_,
                      [&](const MessageRecord& r) { from.push_back(r.from_node); });
  EXPECT_EQ(from, (std::vector<int>{2}));
  ASSERT_EQ(console_.lines.size(), 1u);  // one line a minute, not one a message
  EXPECT_NE(console_.lines[0].find("own node 5"), std::string::npos) << console_.lines[0];
}

TEST_F(ReceiversTest, ADeliveryDuringTheScanIsNeverStranded) {
  host_.Deliver(kOwnNode, From(1, "before"));
  ASSERT_TRUE(TakeChangeFlag(link_));
  std::vector<std::string> texts;
  ReadPendingMessages(link_, waiting_, [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
    if (texts.size() == 1) host_.Deliver(kOwnNode, From(2, "during"));
  });
  // Whether the scan saw it or not, the flag is up again or the message was handled.
  if (texts.size() == 1) {
    EXPECT_TRUE(TakeChangeFlag(link_));
    EXPECT_EQ(ReadTexts(), (std::vector<std::string>{"during"}));
  } else {
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "during"}));
  }
}

TEST_F(ReceiversTest, MessagesThatArriveDuringAPassAreHandledInTheOrderSent) {
  // While the dealer handles the first message, the host (which keeps order) delivers four more:
  // the first lands in the slot just freed, the next in slots the pass has looked at as free, the
  // last in a new slot behind the end. Handled in slot order as the pass goes, the last would come
  // first.
  SetOwnFiles({1, 0, 0}, {"12", "", ""});
  std::vector<std::string> texts;
  auto handle = [&](const MessageRecord& r) {
    texts.push_back(ZeroTerminatedToText(r.text).str());
    if (texts.size() > 1) return;
    for (const char* text : {"13", "14", "15", "16"}) host_.Deliver(kOwnNode, From(1, text));
  };
  ReadPendingMessages(link_, waiting_, handle);
  while (TakeChangeFlag(link_)) ReadPendingMessages(link_, waiting_, handle);
  EXPECT_EQ(texts, (std::vector<std::string>{"12", "13", "14", "15", "16"}));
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
    ReadPendingMessages(link_, waiting_, [&](const MessageRecord& r) {
      ++seen[static_cast<size_t>(std::stoi(ZeroTerminatedToText(r.text).str()))];
    });
  };
  while (!done) {
    if (TakeChangeFlag(link_)) read_all();
  }
  host_side.join();
  while (TakeChangeFlag(link_)) read_all();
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
