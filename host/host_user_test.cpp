/*
 * Runs HostUser, HostLock and DealerOutbox against real files in a temporary work directory, using
 * POSIX calls for processes, locks and file modes. The fixture puts a dealer on node 1 and Cleo on
 * node 4; the tests act as further users and read the results back through the fixture's own
 * HostDir. Draining a node takes its messages away, so several tests drain the log-on
 * announcements first and then count only what follows. Where separate processes matter, a test
 * forks a child and reaps it before it ends.
 */
#include "host_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace kav {
namespace {

class HostUserTest : public ::testing::Test {
 protected:
  HostUserTest() : dir_(tmp_.path()) {
    dir_.Init(8);
    // The \b in the literal is a backspace, byte 8, that takes back the J: the stored handle
    // differs from the visible "Blackjack Dealer".
    dir_.LogOnUser(1, "BJ\blackjack Dealer");
    dir_.LogOnUser(4, "Cleo", true);
  }

  // Must stay declared before dir_, which is built from its path: members are built in the order
  // of declaration.
  TempDir tmp_;
  HostDir dir_;
};

TEST_F(HostUserTest, LogOnWritesTheRecordAndAnnouncesTheUserToTheOtherNodesInUse) {
  dir_.Deliver(3, Message{});  // a message left from an earlier user of node 3
  HostUser ann(dir_, 3, "Ann", true);
  ann.LogOn();

  EXPECT_EQ(dir_.Handle(3), "Ann");
  EXPECT_TRUE(dir_.IsFemale(3));
  EXPECT_EQ(dir_.InUse(3), 1);
  // The left-over message is gone: node 3 did not hold Ann's record, so LogOn claimed the node,
  // which empties its files.
  EXPECT_TRUE(dir_.ReadFile(FlagFile(3)).empty());
  for (int node : {1, 4}) {
    std::vector<Message> got = dir_.Drain(node);
    ASSERT_EQ(got.size(), 1u) << node;
    EXPECT_EQ(got[0].type, kLogOn);
    EXPECT_EQ(got[0].from_node, 3);
    EXPECT_EQ(got[0].to_node, -1);
    EXPECT_EQ(got[0].sender, "Ann");
    EXPECT_EQ(got[0].text, "");
  }
  // Node 6 exists but is not in use, so the announcement passes it by.
  EXPECT_TRUE(dir_.Drain(6).empty());
  EXPECT_TRUE(dir_.Drain(3).empty());  // not to himself
}

TEST_F(HostUserTest, ANodeTakenBeforehandIsOnlyAnnouncedAndKeepsWhatArrivedMeanwhile) {
  {
    // The block matters: LogOn below takes the host lock itself and would wait for ever for one
    // still held here.
    HostLock lock(dir_);
    HostUser::ClaimNode(dir_, 3, "Ann", true, lock);
  }
  EXPECT_EQ(dir_.InUse(3), 1);
  EXPECT_EQ(dir_.Handle(3), "Ann");
  EXPECT_TRUE(dir_.Drain(1).empty()) << "taking the node says nothing";
  // Arrives between the taking of the node and its announcement, the moment at which a second
  // claim would lose it.
  dir_.Deliver(3, Message{kSystemText, 1, -1, "", "A new blackjack game has begun!", {}});

  HostUser ann(dir_, 3, "Ann", true);
  ann.LogOn();
  ASSERT_EQ(dir_.Pending(3).size(), 1u) << "her files are not emptied a second time";
  EXPECT_EQ(dir_.Drain(1).size(), 1u) << "announced once";

  // A node that holds someone else's record is taken over as before.
  dir_.LogOnUser(5, "Bob");
  dir_.Deliver(5, Message{kPrivate, 1, -1, "BJ", "for Bob", {}});
  // The handle on node 5 is Bob's, so LogOn's comparison fails and the node is claimed anew, with
  // Bob's message dropped.
  HostUser cleo(dir_, 5, "Cleo");
  cleo.LogOn();
  EXPECT_EQ(dir_.Handle(5), "Cleo");
  EXPECT_TRUE(dir_.Pending(5).empty());
}

TEST_F(HostUserTest, BjLinesGoToTheDealerAlone) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  // Takes away Ann's log-on announcement, so that the counts below see the "/bj" line alone.
  dir_.Drain(1);
  dir_.Drain(4);

  ASSERT_TRUE(ann.SendToDealer("hit 2"));
  std::vector<Message> got = dir_.Drain(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kPrivate);
  EXPECT_EQ(got[0].from_node, 3);
  EXPECT_EQ(got[0].sender, "Ann");
  EXPECT_EQ(got[0].text, "hit 2");
  EXPECT_TRUE(dir_.Drain(4).empty());

  // Without an outbox the dealer is looked up for each line, so his leaving shows at once.
  dir_.LogOffUser(1);
  EXPECT_FALSE(ann.SendToDealer("cd"));
  EXPECT_TRUE(dir_.Pending(1).empty());
}

// A server's users' lines for the dealer wait in the outbox until its flush, then arrive in the
// order typed; a user's own public line flushes them first, so the dealer sees them before it; a
// lock held elsewhere keeps them waiting, and nothing is lost or repeated.
TEST_F(HostUserTest, LinesThroughAnOutboxArriveAtItsFlushInTheOrderTheyWereTyped) {
  HostUser ann(dir_, 3, "Ann");
  HostUser bob(dir_, 5, "Bob");
  ann.LogOn();
  bob.LogOn();
  dir_.Drain(1);
  DealerOutbox outbox(dir_);
  // Both users share one outbox, as the users of one server do; that is what keeps the order
  // between their lines.
  ann.SendThrough(&outbox);
  bob.SendThrough(&outbox);
  // Drains node 1 at each call, so a comparison covers only what came since the one before.
  const auto texts = [&] {
    std::vector<std::string> got;
    for (const Message& m : dir_.Drain(1)) got.push_back(m.sender + ": " + m.text);
    return got;
  };

  ASSERT_TRUE(ann.SendToDealer("on"));
  ASSERT_TRUE(bob.SendToDealer("on"));
  ASSERT_TRUE(ann.SendToDealer("cd"));
  EXPECT_TRUE(dir_.Pending(1).empty());
  // Broadcast flushes the shared outbox first, so Bob's waiting line goes out too, and "hello"
  // comes last.
  ann.SendPublic("hello");
  EXPECT_EQ(texts(), (std::vector<std::string>{"Ann: on", "Bob: on", "Ann: cd", "Ann: hello"}));

  ASSERT_TRUE(bob.SendToDealer("off"));
  {
    HostLock held(dir_);
    using namespace std::chrono;
    // Without a deadline the Flush below would wait for ever, since this same thread holds the
    // lock. A deadline of now leaves it one try.
    outbox.dir().SetLockDeadline(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    EXPECT_THROW(outbox.Flush(), HostBusy);
  }
  EXPECT_TRUE(dir_.Pending(1).empty());
  // Queues behind Bob's line, which the failed Flush left waiting. That Flush had already
  // forgotten the dealer's node, so it is looked up again here.
  ASSERT_TRUE(ann.SendToDealer("stay"));
  // The deadline is long past, but the lock is free and the first try gets it.
  outbox.Flush();
  EXPECT_EQ(dir_.ChangeFlag(1), 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Bob: off", "Ann: stay"}));
  // Nothing waits any more, so a second Flush must not deliver the lines again.
  outbox.Flush();
  EXPECT_TRUE(dir_.Pending(1).empty());

  dir_.LogOffUser(1);  // no dealer for the next pass's lines
  EXPECT_FALSE(ann.SendToDealer("cd"));
}

TEST_F(HostUserTest, PublicLinesAndActionsReachEveryOtherNodeInUse) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  dir_.Drain(1);
  dir_.Drain(4);

  // The 2 are nodes 1 and 4; Ann's own node is left out of the count.
  EXPECT_EQ(ann.SendPublic("bj hit"), 2);
  // The target is only named in ToNode: Cleo on node 4 gets the action as well as the dealer.
  EXPECT_EQ(ann.SendAction(1, "Ann just slapped Blackjack Dealer across the back of the head!"), 2);
  for (int node : {1, 4}) {
    std::vector<Message> got = dir_.Drain(node);
    ASSERT_EQ(got.size(), 2u) << node;
    EXPECT_EQ(got[0].type, kPublicText);
    EXPECT_EQ(got[0].text, "bj hit");
    EXPECT_EQ(got[1].type, kAction);
    EXPECT_EQ(got[1].to_node, 1);
    EXPECT_EQ(got[1].from_node, 3);
  }
}

TEST_F(HostUserTest, LogOffAnnouncesTheDepartureThenFreesTheNode) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  dir_.Drain(1);
  ann.LogOff(kDropped);
  std::vector<Message> got = dir_.Drain(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kDropped);
  EXPECT_EQ(got[0].from_node, 3);
  EXPECT_EQ(dir_.InUse(3), 0);
}

TEST_F(HostUserTest, ReceiveReadsOnlyWhenTheChangeFlagIsUp) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  Message m;
  m.type = kSystemText;
  m.text = "^A^nHello";
  dir_.Deliver(3, m);
  // Lowers node 3's change flag while its message stays in the files, so an empty result shows
  // that Receive goes by the flag.
  dir_.WriteFile("CHGIDX.TCH", std::vector<uint8_t>(9, 0));
  EXPECT_TRUE(ann.Receive().empty());

  dir_.Deliver(3, m);
  std::vector<Message> got = ann.Receive();
  // The second delivery raises the flag again, and the drain brings the earlier message along with
  // it.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_TRUE(ann.Receive().empty());
}

TEST_F(HostUserTest, ReceiveWhenSettledDrainsOnlyAfterTheFlagFileHasStayedTheSame) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  Message m;
  m.type = kSystemText;
  m.text = "one";
  EXPECT_TRUE(ann.ReceiveWhenSettled(false, 0).empty());
  dir_.Deliver(3, m);
  EXPECT_TRUE(ann.ReceiveWhenSettled(true, 1000).empty());  // the first look
  // SettledAt() is 1020 at this point, so this call returns without reading the file.
  EXPECT_TRUE(ann.ReceiveWhenSettled(true, 1010).empty());  // the same, not yet long enough
  m.text = "two";
  dir_.Deliver(3, m);
  // The look at 1025 finds a second mark, so the 20 ms start again from there and end at 1045.
  EXPECT_TRUE(ann.ReceiveWhenSettled(true, 1025).empty());  // changed: waits again
  EXPECT_EQ(ann.SettledAt(), 1045);
  // The flag is passed as down, yet the drain comes: once a look has begun, only the file and the
  // clock decide.
  std::vector<Message> got = ann.ReceiveWhenSettled(false, 1045);  // a look begun goes on
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "one");
  EXPECT_EQ(got[1].text, "two");
  EXPECT_TRUE(ann.ReceiveWhenSettled(false, 1100).empty());
  EXPECT_EQ(ann.SettledAt(), -1);

  // A file that never stops changing is drained a third of a second after the first look.
  int64_t now = 2000;
  dir_.Deliver(3, m);
  EXPECT_TRUE(ann.ReceiveWhenSettled(true, now).empty());
  size_t drained = 0;
  // Calls come every 10 ms, but the file is read only every 20 ms, at 2020, 2040 and so on, and
  // each read finds a change. At 2300 the 300 ms are used up and it drains, on the 30th step; the
  // cap of 40 only keeps a failure from looping on.
  for (int i = 1; i <= 40 && drained == 0; ++i) {
    dir_.Deliver(3, m);
    now += 10;
    drained = ann.ReceiveWhenSettled(true, now).size();
    if (drained == 0) {
      EXPECT_LT(now - 2000, 300);
    }
  }
  EXPECT_GT(drained, 0u);
  EXPECT_EQ(now, 2300);
}

TEST_F(HostUserTest, PeopleShowsTheOthersByTheirVisibleNames) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  std::vector<HostPerson> people = ann.People();
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].node, 1);
  // The backspace in the stored handle has been applied.
  EXPECT_EQ(people[0].name, "Blackjack Dealer");
  EXPECT_TRUE(people[0].dealer);
  EXPECT_EQ(people[1].name, "Cleo");
  EXPECT_FALSE(people[1].dealer);
}

TEST_F(HostUserTest, TheLockFileIsMadeAndKeptThisAccountsAloneAndNothingElseIsTakenForIt) {
  const std::string lock = dir_.PathOf("KAVSIM.LCK");
  // Gives the permission bits of the entry itself, as lstat does not follow a link, or 0 when
  // there is no entry.
  auto mode = [&] {
    struct stat st {};
    return ::lstat(lock.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  { HostLock made(dir_); }
  EXPECT_EQ(mode(), 0600u);
  // The lock made next has to narrow the mode of a file that exists already, not just set it on a
  // new one.
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as an older kavsim left it
  { HostLock kept(dir_); }
  EXPECT_EQ(mode(), 0600u);

  ASSERT_EQ(::unlink(lock.c_str()), 0);
  const std::string elsewhere = tmp_.path() + "elsewhere";
  std::ofstream(elsewhere) << "x";
  ::chmod(elsewhere.c_str(), 0644);
  // A link under the lock file's name must be refused, not followed: otherwise the target would be
  // locked and its mode changed.
  ASSERT_TRUE(MakeSymbolicLink(elsewhere, lock));
  EXPECT_THROW(HostLock{dir_}, std::runtime_error);
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target is left alone";

  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ASSERT_TRUE(MakeNonFileEntry(lock));  // a FIFO: refused, without blocking on it
  EXPECT_THROW(HostLock{dir_}, std::runtime_error);
  ASSERT_EQ(::unlink(lock.c_str()), 0);

  if (::geteuid() == 0) {  // only root can give a file to another account
    { HostLock made(dir_); }
    // Even root, who could open the file, must be refused a lock file that belongs to another
    // account.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    EXPECT_THROW(HostLock{dir_}, std::runtime_error);
  }
}

TEST_F(HostUserTest, ALockHeldElsewhereIsWaitedForUntilTheDeadlineAndNothingIsSentMeanwhile) {
  { HostLock made(dir_); }
  // Two pipes keep the processes in step: over held the child says that it has the lock, over
  // release the parent lets it go.
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // holds the lock until the parent says
    // The child locks the file with plain system calls, so the test also shows that HostLock
    // respects a lock taken by other means.
    const int fd = ::open(dir_.PathOf("KAVSIM.LCK").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char c = 1;
    (void)!::write(held[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    // Ends the child without running the destructors and test teardown it copied from the parent;
    // its exit also releases the lock.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has the lock, so the sends below cannot get in before it.
  ASSERT_EQ(::read(held[0], &c, 1), 1);

  using namespace std::chrono;
  const auto now = [] {
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  };
  HostUser ann(dir_, 3, "Ann");
  ann.dir().SetLockDeadline(now() + 100);
  EXPECT_THROW(ann.SendPublic("hello"), HostBusy);
  EXPECT_GE(now(), *ann.dir().lock_deadline());  // it gave up at the deadline, not before
  EXPECT_TRUE(dir_.Drain(4).empty());
  ann.dir().SetLockDeadline(now());  // a deadline already past: one try
  EXPECT_THROW(ann.SendPublic("hello"), HostBusy);

  ASSERT_EQ(::write(release[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The deadline set above has passed, but HostLock tries the lock before it looks at the clock.
  EXPECT_EQ(ann.SendPublic("hello"), 2);  // the lock is free: at once, deadline or not
  // Exactly one message: the two refused sends left nothing behind.
  ASSERT_EQ(dir_.Drain(4).size(), 1u);
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

TEST_F(HostUserTest, UsersInSeparateProcessesNeverTakeTheSameSlot) {
  HostUser ann(dir_, 3, "Ann");
  HostUser bob(dir_, 5, "Bob");
  ann.LogOn();
  bob.LogOn();
  dir_.Drain(1);
  constexpr int kEach = 300;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both processes send at once, so their deliveries compete for the free slots of the dealer's
    // node.
    for (int i = 0; i < kEach; ++i) bob.SendToDealer("bob " + std::to_string(i));
    _exit(0);
  }
  for (int i = 0; i < kEach; ++i) ann.SendToDealer("ann " + std::to_string(i));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::set<std::string> texts;
  for (const Message& m : dir_.Drain(1)) texts.insert(m.text);
  // Each text is different, so the set reaches 2 * 300 = 600 only if no message overwrote another.
  EXPECT_EQ(texts.size(), 2u * kEach);
}

TEST_F(HostUserTest, ReceiveKeepsTheOrderOfABurst) {
  HostUser ann(dir_, 3, "Ann");
  ann.LogOn();
  constexpr int kBurst = 400;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the dealer, sending without a pause
    Message m;
    m.type = kSystemText;
    for (int i = 0; i < kBurst; ++i) {
      m.text = std::to_string(i);
      // Goes straight to Deliver without the host lock, as the dealer's deliveries do.
      dir_.Deliver(3, m);
    }
    _exit(0);
  }
  std::vector<int> got;
  int status = 0;
  bool sending = true;
  while (got.size() < static_cast<size_t>(kBurst)) {
    for (const Message& m : ann.Receive()) got.push_back(std::stoi(m.text));
    // Once the child is reaped, sending turns false and keeps waitpid from being called for it
    // again.
    if (sending && waitpid(child, &status, WNOHANG) == child) sending = false;
    // With the sender gone and nothing left to read, a lost message ends the loop and fails the
    // count below instead of hanging the test.
    if (!sending && dir_.ChangeFlag(3) == 0 && dir_.Pending(3).empty()) break;
  }
  // All messages may be in before the child has exited; it is reaped here then.
  if (sending) waitpid(child, &status, 0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
  // The texts are the numbers 0 to 399 in sending order, so a message that overtook another shows
  // up as a break in the sorting.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

}  // namespace
}  // namespace kav
