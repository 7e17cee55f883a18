/*
 * Runs log on and log off against a host directory of eight nodes in a temporary folder, then
 * checks the files, the messages other nodes receive and the console. The fixture builds that host
 * and a link to it, with the dealer on node 5; fatal errors arrive as exceptions, so a test can
 * look at what was left on disk when the step failed. The fatal cleanup that log on registers is
 * shared by the whole process, so the fixture clears it after each test. The last test works on a
 * memory disk instead, because it needs a capacity limit.
 */
#include "lifecycle/log_on.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_files.h"
#include "host_system.h"
#include "platform/dos_error.h"
#include "platform/memory_disk.h"
#include "platform/record_file.h"
#include "support/platform_fakes.h"

namespace lifecycle {
namespace {

using platform::ThrowFatal;

// The parts of a received message that the tests compare. Equality and printing let gtest compare
// whole lists and show the differing entry in readable form.
struct Seen {
  int type;
  int from_node;
  std::string sender;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.type << ", " << s.from_node << ", \"" << s.sender << "\", \"" << s.text
              << "\"}";
  }
};

// The dealer's record as a host reads it, written out byte by byte here on purpose.
std::vector<uint8_t> ExpectedDealerRecord() {
  // Starting from 124 zero bytes also pins down the gaps: a stray byte between or after the fields
  // makes the comparison fail.
  std::vector<uint8_t> record(124, 0);
  auto put = [&](size_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) record[at + i] = static_cast<uint8_t>(text[i]);
  };
  // The hex escape ends at the "l", which is no hex digit, so this gives the same 18 bytes as
  // kDealerHandle: offsets 2 to 19, with a zero behind them.
  put(2, std::string_view("BJ\x08lackjack Dealer"));
  put(33, "BJ");
  put(76, kDealerLabel);
  record[116] = 1;
  record[120] = 1;
  // Reserved9 = -1 is FF FF in sixteen bits. It starts at the odd offset 121, right behind
  // Reserved8, so the record has no alignment padding there.
  record[121] = 0xFF;
  record[122] = 0xFF;
  return record;
}

// Index files hold one entry per node number, and entry 0 belongs to no node: eight nodes give
// nine bytes in NODEIDX2.TCH.
constexpr int kNodes = 8;
constexpr uint8_t kDealer = 5;

class LogOnTest : public ::testing::Test {
 protected:
  // The retry times are a few milliseconds, so an operation that keeps failing ends quickly, and
  // ThrowFatal turns the fatal end into a platform::FatalError that a test can catch.
  LogOnTest()
      : host_(dir_.path()),
        files_(platform::RealDisk(),
               platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                     std::chrono::milliseconds(20)},
               ThrowFatal),
        console_(ConsoleScreen::ModelOnly()) {
    host_.Init(kNodes);
    link_.work_path = host_.path();
    link_.own_node = kDealer;
    link_.files = &files_;
    link_.console = console_.get();
  }
  // A test may end while still logged on. Without this, the cleanup would stay registered with the
  // path of a node file in a directory that belongs to a finished test.
  ~LogOnTest() override { platform::SetFatalCleanup(nullptr); }

  // Draining takes the messages away, so a second call shows just what came in since the first.
  // The log off checks rely on this to see the departure without the arrival.
  std::vector<Seen> Received(int node) {
    std::vector<Seen> seen;
    for (const kav::Message& m : host_.Drain(node))
      seen.push_back({m.type, m.from_node, m.sender, m.text});
    return seen;
  }

  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(host_.path())) {
      const std::string name = entry.path().filename().string();
      files[name] = host_.ReadFile(name);
    }
    return files;
  }

  // The order of these members matters: host_ is built from dir_'s path, and link_ keeps plain
  // pointers to files_ and console_, so it is declared last and destroyed first.
  kav::TempDir dir_;
  kav::HostDir host_;
  platform::Files files_;
  std::unique_ptr<ConsoleScreen> console_;
  hostlink::HostLink link_;
};

// In sending order: type 2 carries the dealer's handle as sender and no text, while the two type 9
// lines carry text and no sender.
const std::vector<Seen> kArrival = {
    {2, kDealer, "BJ\blackjack Dealer", ""},
    {9, kDealer, "", "^I^i*** Blackjack v2.00 Game Module Active ***"},
    {9, kDealer, "", "^A^nType ^A^p/BJ HELP ^A^nfor the commands."},
};
// The departure names the dealer by a coloured text, not by the handle with the backspace that the
// arrival uses.
const std::vector<Seen> kDeparture = {
    {3, kDealer, "^A^mThe ^A^pBlackjack Dealer", ""},
    {9, kDealer, "", "^I^i*** Blackjack v2.00 Game Module Deactivated ***"},
};

TEST(DealerRecordTest, ByteForByte) {
  hostlink::NodeIndexBytes record = DealerNodeRecord();
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), ExpectedDealerRecord());
}

TEST_F(LogOnTest, ClaimsTheNodeAndAnnouncesToEveryOtherNodeInUse) {
  host_.LogOnUser(1, "Alice");
  host_.LogOnUser(3, "Bob");
  host_.LogOnUser(6, "Carol", true);
  host_.SetInUse(4, 2);  // anything but 1 is not in use
  // Someone was on the dealer's node before (a forced node): his record and unread mail go.
  host_.LogOnUser(kDealer, "Ghost");
  host_.Deliver(kDealer, kav::Message{kav::kPrivate, 1, -1, "Alice", "HIT", {}});
  // Byte 5, the dealer's own, is set beforehand so that a log on that cleared it would be noticed.
  host_.WriteFile("CHGIDX.TCH", {0, 0, 0, 0, 0, 1, 0, 0, 0});

  LogOn(link_);

  // The expected text is 26 characters long; the rest of the 80-column row is cut off before
  // comparing.
  EXPECT_EQ(console_->screen().RowText(1).substr(0, 26), "Logging onto KAV as node 5");
  EXPECT_EQ(host_.NodeRecord(kDealer), ExpectedDealerRecord());
  // By index: users on 1, 3 and 6, the untouched 2 on node 4, and the dealer's new mark on 5.
  // After log off just index 5 differs, back at 0.
  EXPECT_EQ(host_.ReadFile("NODEIDX2.TCH"), (std::vector<uint8_t>{0, 1, 0, 1, 2, 1, 1, 0, 0}));
  EXPECT_TRUE(host_.ReadFile(kav::FlagFile(kDealer)).empty());
  EXPECT_TRUE(host_.ReadFile(kav::MessageFile(kDealer)).empty());
  EXPECT_EQ(host_.ReadFile("CHGIDX.TCH")[kDealer], 1) << "log on leaves its own change flag";
  EXPECT_EQ(host_.FindDealer(), kDealer);

  for (int node : {1, 3, 6}) EXPECT_EQ(Received(node), kArrival) << "node " << node;
  // Nodes 2, 7 and 8 are free, 4 holds a value other than 1, and 5 is the dealer, who gets no copy
  // of the announcement.
  for (int node : {2, 4, 5, 7, 8}) EXPECT_TRUE(Received(node).empty()) << "node " << node;

  const auto record_before = host_.NodeRecord(kDealer);
  const auto flags_before = host_.ReadFile(kav::FlagFile(kDealer));
  LogOff(link_, *console_);

  EXPECT_EQ(host_.InUse(kDealer), 0);
  EXPECT_EQ(host_.ReadFile("NODEIDX2.TCH"), (std::vector<uint8_t>{0, 1, 0, 1, 2, 0, 1, 0, 0}));
  EXPECT_EQ(host_.NodeRecord(kDealer), record_before) << "the record stays behind";
  EXPECT_EQ(host_.ReadFile(kav::FlagFile(kDealer)), flags_before);
  for (int node : {1, 3, 6}) EXPECT_EQ(Received(node), kDeparture) << "node " << node;
  for (int node : {2, 4, 5, 7, 8}) EXPECT_TRUE(Received(node).empty()) << "node " << node;
  // The console is reset: a cleared screen, light grey on black.
  EXPECT_EQ(console_->screen().RowText(1), std::string(80, ' '));
  EXPECT_EQ(console_->screen().cell(1, 1).attribute, 7);
}

TEST_F(LogOnTest, AloneOnTheHostOnlyTheOwnRecordsChange) {
  auto before = Snapshot();
  LogOn(link_);
  auto after = Snapshot();

  std::vector<std::string> changed;
  for (const auto& [name, bytes] : after)
    if (before[name] != bytes) changed.push_back(name);
  // The map yields names in sorted order, and "." sorts before "2", so NODEIDX.TCH comes first.
  // The message files are absent because they were already empty and are made empty again.
  EXPECT_EQ(changed, (std::vector<std::string>{"NODEIDX.TCH", "NODEIDX2.TCH"}));
  EXPECT_EQ(after.size(), before.size()) << "no file created beyond the dealer's own";

  LogOff(link_, *console_);
  after = Snapshot();
  changed.clear();
  for (const auto& [name, bytes] : after)
    if (before[name] != bytes) changed.push_back(name);
  // The node's byte went from 0 to 1 and back, so NODEIDX2.TCH equals its first state again.
  EXPECT_EQ(changed, (std::vector<std::string>{"NODEIDX.TCH"})) << "only the record stays";
}

TEST_F(LogOnTest, MessageFilesAreCreatedWhenMissing) {
  std::filesystem::remove(host_.PathOf(kav::FlagFile(kDealer)));
  std::filesystem::remove(host_.PathOf(kav::MessageFile(kDealer)));
  LogOn(link_);
  EXPECT_TRUE(host_.Exists(kav::FlagFile(kDealer)));
  EXPECT_TRUE(host_.Exists(kav::MessageFile(kDealer)));
}

// The record goes in before the mark: a dealer that ends between the two never leaves a node
// marked in use without its record (a ghost that no start could recognise).
TEST_F(LogOnTest, AMissingIndexFileIsFatalBeforeTheNodeIsMarkedOrAnnounced) {
  host_.LogOnUser(1, "Alice");
  std::filesystem::remove(host_.PathOf("NODEIDX.TCH"));
  try {
    LogOn(link_);
    ADD_FAILURE() << "no fatal error";
  } catch (const platform::FatalError& error) {
    // DOS error 2 is "file not found". It comes from opening the index in ClaimNode, after the
    // message files are made but before the node byte is written.
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.operation, "open");
  }
  EXPECT_EQ(host_.InUse(kDealer), 0);
  EXPECT_TRUE(Received(1).empty());
}

// What the program does when the node is claimed (it lets other dealers choose theirs) comes
// after the record and the mark and before any announcement.
TEST_F(LogOnTest, ClaimedIsCalledOnceTheNodeIsClaimedAndBeforeTheAnnouncements) {
  host_.LogOnUser(1, "Alice");
  // The raw bytes are compared inside the callback, since draining there would take away messages
  // that the final check needs.
  const auto alice_messages = host_.ReadFile(kav::MessageFile(1));
  int calls = 0;
  LogOn(link_, [&] {
    ++calls;
    EXPECT_EQ(host_.InUse(kDealer), 1);
    EXPECT_EQ(host_.NodeRecord(kDealer), ExpectedDealerRecord());
    EXPECT_EQ(host_.ReadFile(kav::MessageFile(1)), alice_messages) << "announced already";
  });
  // The expectations inside the callback prove nothing if it never runs, so the count is checked
  // too.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Received(1), kArrival);
}

TEST_F(LogOnTest, AnythingButAFileInPlaceOfAMessageFileIsFatalBeforeAnythingIsWritten) {
  enum class Put { kLink, kDanglingLink, kDirectory, kSecondName };
  struct Case {
    const char* name;
    std::string file;  // the dealer's file that is not a plain file
    Put put;
  };
  // Four cases replace MIX, the second of the two files, because they show that MSG has not been
  // emptied before MIX was looked at.
  const Case cases[] = {
      {"MSG is a link", kav::MessageFile(kDealer), Put::kLink},
      {"MIX is a link", kav::FlagFile(kDealer), Put::kLink},
      {"MIX is a link to nothing", kav::FlagFile(kDealer), Put::kDanglingLink},
      {"MIX is a directory", kav::FlagFile(kDealer), Put::kDirectory},
      {"MIX is a second name of a file", kav::FlagFile(kDealer), Put::kSecondName},
  };
  const std::string victim = dir_.path() + "victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round sets the host up again, as the previous one removed one of the dealer's files.
    host_.Init(kNodes);
    host_.LogOnUser(1, "Alice");
    // Unread mail gives the dealer's files some content, so that emptying one of them would show.
    host_.Deliver(kDealer, kav::Message{kav::kPrivate, 1, -1, "Alice", "HIT", {}});
    const std::vector<uint8_t> victim_bytes{'k', 'e', 'e', 'p'};
    host_.WriteFile("victim", victim_bytes);
    const auto message_file = host_.ReadFile(kav::MessageFile(kDealer));
    const auto flag_file = host_.ReadFile(kav::FlagFile(kDealer));
    const auto node_bytes = host_.ReadFile("NODEIDX2.TCH");
    const auto index = host_.ReadFile("NODEIDX.TCH");
    const std::string path = host_.PathOf(c.file);
    std::filesystem::remove_all(path);
    // Where no link can be made (Windows without the privilege, Wine), those cases are left out.
    switch (c.put) {
      case Put::kLink:
        if (!kav::MakeSymbolicLink(victim, path)) continue;
        break;
      case Put::kDanglingLink:
        if (!kav::MakeSymbolicLink(dir_.path() + "nowhere", path)) continue;
        break;
      case Put::kDirectory:
        std::filesystem::create_directory(path);
        break;
      case Put::kSecondName:
        // A hard link is a regular file by type; what gives it away is that the same file has
        // another name.
        std::filesystem::create_hard_link(victim, path);
        break;
    }

    try {
      LogOn(link_);
      ADD_FAILURE() << "no fatal error";
    } catch (const platform::FatalError& error) {
      // Code 5 is DOS "access denied", the error ClaimNode passes to Fail itself, with the path of
      // the replaced file.
      EXPECT_EQ(error.code, 5);
      EXPECT_EQ(error.operation, "create");
      EXPECT_EQ(error.file, path);
    }
    EXPECT_EQ(host_.ReadFile("victim"), victim_bytes);
    // Creating a file through the dangling link would have made its target appear.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "nowhere"));
    // The replaced file has no earlier content to compare with, so the check looks at the other
    // one of the pair.
    const bool message_file_bad = c.file == kav::MessageFile(kDealer);
    if (message_file_bad) {
      EXPECT_EQ(host_.ReadFile(kav::FlagFile(kDealer)), flag_file);
    } else {
      EXPECT_EQ(host_.ReadFile(kav::MessageFile(kDealer)), message_file);
    }
    EXPECT_EQ(host_.ReadFile("NODEIDX2.TCH"), node_bytes);
    EXPECT_EQ(host_.ReadFile("NODEIDX.TCH"), index);
    EXPECT_TRUE(Received(1).empty());
    // This removes the link itself, not its target, so the next round's setup cannot write through
    // it into the victim.
    std::filesystem::remove_all(path);
  }
}

TEST_F(LogOnTest, AFatalEndWhileLoggedOnTriesToFreeTheNode) {
  LogOn(link_);
  ASSERT_EQ(host_.InUse(kDealer), 1);
  platform::RunFatalCleanup();
  EXPECT_EQ(host_.InUse(kDealer), 0);
  // The byte is overwritten in place at offset 5, so the file keeps its nine bytes.
  EXPECT_EQ(host_.ReadFile("NODEIDX2.TCH").size(), static_cast<size_t>(kNodes + 1));

  // After log off there is nothing left to free: a later mark is not the dealer's.
  LogOn(link_);
  LogOff(link_, *console_);
  host_.SetInUse(kDealer, 1);
  platform::RunFatalCleanup();
  EXPECT_EQ(host_.InUse(kDealer), 1);
}

// A full disk at log off: a user whose files cannot take the departure is passed by and the node
// is freed all the same; a node byte that cannot be written is reported with its error.
TEST(LogOffOnAFullDiskTest, AUserIsPassedByAndANodeByteThatCannotBeWrittenIsReported) {
  for (const bool byte_fits : {true, false}) {
    SCOPED_TRACE(byte_fits ? "the node's byte is there" : "the node's byte lies behind the end");
    platform::MemoryDisk disk;
    // Node 1 in use; the dealer on node 2.
    disk.files()["/w/NODEIDX2.TCH"] =
        byte_fits ? std::vector<uint8_t>{0, 1, 1} : std::vector<uint8_t>{0, 1};
    disk.files()["/w/CHGIDX.TCH"] = {0, 0, 0};
    disk.files()["/w/MIX00001.TCH"] = {};
    disk.files()["/w/MSG00001.TCH"] = {};
    int64_t stored = 0;
    for (const auto& [name, bytes] : disk.files()) stored += static_cast<int64_t>(bytes.size());
    // With the node's byte present, 3 + 3 = 6 bytes are stored; without it, 2 + 3 = 5. Overwriting
    // stays possible at that limit, but appending does not.
    disk.SetCapacity(stored);  // full: no file may grow
    const platform::Files files(
        disk,
        platform::RetryPolicy{2, std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                              std::chrono::milliseconds(10)},
        ThrowFatal);
    platform::RecordingConsole lines;
    hostlink::HostLink link;
    link.work_path = "/w/";
    link.own_node = 2;
    link.files = &files;
    link.console = &lines;
    const std::unique_ptr<ConsoleScreen> screen = ConsoleScreen::ModelOnly();
    if (byte_fits) {
      LogOff(link, *screen);
      // Byte 2 exists, so freeing the node needs no space even on the full disk.
      EXPECT_EQ(disk.files()["/w/NODEIDX2.TCH"], (std::vector<uint8_t>{0, 1, 0}));
      // The message write fails first, and no flag is left for a message that was not stored.
      EXPECT_TRUE(disk.files()["/w/MIX00001.TCH"].empty());
      ASSERT_FALSE(lines.lines.empty());
      // Searching from position 0 and expecting 0 is a test for the beginning of the line;
      // whatever follows the error text is left open.
      EXPECT_EQ(lines.lines[0].rfind("Message to node 1 not delivered: write of MSG00001.TCH "
                                     "failed (disk write error)",
                                     0),
                0u)
          << lines.lines[0];
      continue;
    }
    try {
      LogOff(link, *screen);
      ADD_FAILURE() << "a node byte that cannot be written must be reported";
    } catch (const platform::FatalError& error) {
      // The file ends at offset 2, where the dealer's byte belongs, so writing it would have to
      // grow the file, and the full disk takes fewer bytes than asked.
      EXPECT_EQ(error.code, platform::kDosShortWrite);
      EXPECT_EQ(error.operation, "write");
      EXPECT_EQ(error.file, "/w/NODEIDX2.TCH");
    }
  }
}

}  // namespace
}  // namespace lifecycle
