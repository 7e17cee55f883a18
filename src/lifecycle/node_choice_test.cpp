/*
 * Checks how a starting dealer gets its node: from a forced text, or by a search of NODEIDX2.TCH,
 * where byte n is the state of node n. The tests share the StartUpTest fixture: host() sets up the
 * host's files, locks_ is the chooser's lock file, other_dealer_ is a second handle that plays a
 * running dealer, and out_ and err_ collect console lines. Cases in a table run one after another
 * on the same handles, so a lock taken in one is given back before the next. Choosing takes a
 * node's lock but leaves the host's files unchanged.
 */
#include "lifecycle/node_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/start_up_fixture.h"

namespace lifecycle {
namespace {

// A forced text must be a whole number from 1 to 255: "007" is 7, "$FF" is 255, and "12x" is
// refused for its tail. The empty text counts as given and is refused, while nullopt starts the
// search. In {0, 1, 1, 1, 2, 0} the search passes nodes 1 to 3 as in use and node 4 for its 2, and
// takes node 5.
TEST_F(StartUpTest, ForcedAndSearchedNodes) {
  struct Case {
    std::optional<std::string> forced;
    std::vector<uint8_t> node_bytes;  // NODEIDX2.TCH, nodes 0 on
    bool proceed;
    int exit_code;
    // For a refused text this is 0 and is not compared, since the choice then holds no node to
    // read.
    int node;
    std::vector<std::string> err;
  };
  const std::vector<uint8_t> all_free(256, 0);
  const std::vector<Case> cases = {
      {"0", all_free, false, 64, 0, kInvalidNode},
      {"256", all_free, false, 64, 0, kInvalidNode},
      {"-3", all_free, false, 64, 0, kInvalidNode},
      {"12x", all_free, false, 64, 0, kInvalidNode},
      {"abc", all_free, false, 64, 0, kInvalidNode},
      {"", all_free, false, 64, 0, kInvalidNode},
      {"1", all_free, true, 0, 1, {}},
      {"255", all_free, true, 0, 255, {}},
      {"007", all_free, true, 0, 7, {}},
      {"$FF", all_free, true, 0, 255, {}},
      {"+9", all_free, true, 0, 9, {}},
      // The search starts at node 1, never node 0.
      {std::nullopt, {0, 0, 0}, true, 0, 1, {}},
      {std::nullopt, {1, 1, 0, 0}, true, 0, 2, {}},
      {std::nullopt, {0, 1, 1, 1, 2, 0}, true, 0, 5, {}},  // in use is exactly 1; 2 is not free
  };
  host().Init(255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forced.value_or("(none)") + " " + testing::PrintToString(c.node_bytes));
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);

    Step<uint8_t> choice = Choose(c.forced);
    EXPECT_EQ(static_cast<bool>(choice), c.proceed);
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    if (c.proceed) {
      EXPECT_EQ(*choice, c.node);
      // Asked through the other dealer's handle, because the lock has to be visible to another
      // dealer and not just to its holder.
      EXPECT_TRUE(other_dealer_->HeldByOther(*choice)) << "the node's lock is held";
      // Two cases choose node 1 and two choose node 255, so a lock kept here would carry over into
      // the later one.
      locks_->Unlock(*choice);
    }
    EXPECT_TRUE(out_.lines.empty());
    EXPECT_EQ(err_.lines, c.err);
    EXPECT_EQ(host().ReadFile("NODEIDX2.TCH"), c.node_bytes);
  }
}

// A node in use with the dealer's record is a ghost when nobody holds its lock, and is taken back.
// With the lock held it belongs to a running dealer: the search passes it and a forced start is
// refused. The same lock also protects a node that the file shows as free.
TEST_F(StartUpTest, GhostsAreTakenBackAndHeldNodesNeverTaken) {
  struct Case {
    const char* name;
    std::optional<std::string> forced;
    std::vector<int> ghosts;  // in use with the dealer's record, nobody holding its lock
    std::vector<int> users;   // in use by a user named "User<n>"
    std::vector<int> held;    // locked by another running dealer
    int exit_code;
    int node;  // 0: none taken
    std::vector<std::string> out;
    std::vector<std::string> err;
  };
  // Both lines are expected when a ghost is taken: the first is said before the wait, the second
  // once the node still looks abandoned after it.
  auto ghost_lines = [](int node) -> std::vector<std::string> {
    return {"Node " + std::to_string(node) +
                " is in use by a dealer whose lock nobody holds; looking again in a moment.",
            "Node " + std::to_string(node) +
                " was left in use by a dealer that no longer runs; taking it back."};
  };
  const std::vector<std::string> held_2 = {
      "Error: Node 2 is held by another VELDRA (its lock in " + work_dir() + "/VELDRA.LCK)!",
      "Stop that dealer first, or give another node."};
  const std::vector<Case> cases = {
      {"a ghost before a free node", std::nullopt, {3}, {1}, {}, 0, 3, ghost_lines(3), {}},
      {"a running dealer is no ghost", std::nullopt, {2}, {1}, {2}, 0, 3, {}, {}},
      {"a free node that a dealer holds", std::nullopt, {}, {1}, {2}, 0, 3, {}, {}},
      {"every node held or in use",
       std::nullopt,
       {},
       {1, 3, 4},
       {2},
       1,
       0,
       {},
       {"Error: No free node was found in the " + work_dir() + "/NODEIDX2.TCH file!",
        "Free a node in KAV, or force one on the command line."}},
      {"forced onto a ghost", "2", {2}, {}, {}, 0, 2, ghost_lines(2), {}},
      {"forced onto a user",
       "1",
       {},
       {1},
       {},
       0,
       1,
       {},
       {"Warning: Node 1 is in use by User1; VELDRA takes it all the same, and messages "
        "waiting there are lost."}},
      {"forced onto a user whose name holds a line end",
       "4",
       {},
       {4},
       {},
       0,
       4,
       {},
       {"Warning: Node 4 is in use by User4\\x0d\\x0a\\x1b[2J; VELDRA takes it all the same, and "
        "messages waiting there are lost."}},
      {"forced onto a running dealer", "2", {2}, {}, {2}, 1, 0, {}, held_2},
      {"forced onto a free node a dealer holds", "2", {}, {}, {2}, 1, 0, {}, held_2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up anew for each case, as users logged on for one would otherwise still be in use in the
    // next.
    host().Init(4);
    for (int node : c.users)
      host().LogOnUser(node, "User" + std::to_string(node) + (node == 4 ? "\r\n\x1b[2J" : ""));
    for (int node : c.ghosts) {
      host().LogOnUser(node, "BJ\blackjack Dealer");
    }
    // An assertion, because without this lock the case would test a ghost or a free node instead
    // of a held one.
    for (int node : c.held) ASSERT_TRUE(other_dealer_->TryLock(static_cast<uint32_t>(node)));
    // Taken after the users, ghosts and locks are in place, so that a difference can come from the
    // choice alone.
    const auto before = Snapshot();

    Step<uint8_t> choice = Choose(c.forced);
    // Node 0 is never chosen, so it can stand for a refusal in the table.
    EXPECT_EQ(static_cast<bool>(choice), c.node != 0);
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    if (c.node != 0) {
      EXPECT_EQ(*choice, c.node);
      EXPECT_TRUE(other_dealer_->HeldByOther(*choice));
      locks_->Unlock(*choice);
    }
    EXPECT_EQ(out_.lines, c.out);
    EXPECT_EQ(err_.lines, c.err);
    EXPECT_EQ(Snapshot(), before) << "choosing writes nothing";
    // Node 2 is held in several cases and must be a plain ghost in another, so the lock may not
    // outlive its case.
    for (int node : c.held) other_dealer_->Unlock(static_cast<uint32_t>(node));
  }
}

// A dealer whose lock file was removed takes its lock again within a second: a start that saw
// its node as a ghost must see it again before it takes the node.
TEST_F(StartUpTest, AGhostWhoseDealerTakesItsLockAgainMeanwhileIsNoGhost) {
  struct Case {
    const char* name;
    std::optional<std::string> forced;
    int exit_code;
    int node;  // 0: none taken
  };
  const Case cases[] = {
      {"searched: the next free node", std::nullopt, 0, 3},
      {"forced: refused", "2", kExitNoNode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().Init(4);
    host().LogOnUser(1, "User1");
    host().LogOnUser(2, "BJ\blackjack Dealer");
    const int64_t before_ms = clock_.fake.now_ms();
    // The hook runs while the chooser sleeps between its two looks. The first look finds node 2
    // unlocked, the second finds it held, which is the race under test.
    clock_.on_sleep = [&] { EXPECT_TRUE(other_dealer_->TryLock(2)); };
    const Step<uint8_t> choice = Choose(c.forced);
    clock_.on_sleep = nullptr;
    // Measured on the fake clock, so the wait between the looks is proven without spending real
    // time.
    EXPECT_GE(clock_.fake.now_ms() - before_ms, kGhostSecondLook.count());
    EXPECT_EQ(choice.exit_code(), c.exit_code);
    // A refused choice has no value to read, so it is mapped to the 0 that the table uses for none
    // taken.
    EXPECT_EQ(choice ? *choice : 0, c.node);
    EXPECT_TRUE(locks_->HeldByOther(2)) << "the running dealer keeps its node";
    ASSERT_FALSE(out_.lines.empty());
    EXPECT_EQ(out_.lines[0],
              "Node 2 is in use by a dealer whose lock nobody holds; looking again in a moment.");
    if (c.node != 0) locks_->Unlock(static_cast<uint32_t>(c.node));
    // The next case needs node 2 unlocked at the first look, or it would never be seen as a ghost.
    other_dealer_->Unlock(2);
  }
}

TEST_F(StartUpTest, NoFreeNodeEndsWithItsOwnExitCodeAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> node_bytes;
  };
  // Bytes 1 to 255 are all in use and the one free byte lies at 256, so a search that ran to the
  // end of the file would wrongly find a node.
  std::vector<uint8_t> past_255(300, 1);
  past_255[256] = 0;  // node 256 is no node of ours
  const Case cases[] = {
      {"every node in use", {0, 1, 1, 1}},
      {"only node 0", {0}},
      {"empty file", {}},
      {"free only behind node 255", past_255},
  };
  host().Init(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().WriteFile("NODEIDX2.TCH", c.node_bytes);
    auto before = Snapshot();

    Step<uint8_t> choice = Choose(std::nullopt);
    EXPECT_FALSE(choice);
    EXPECT_EQ(choice.exit_code(), kExitNoNode);
    // Zero is the code of an orderly end, so a start without a node must be told apart from it.
    EXPECT_NE(kExitNoNode, 0);
    // Asserted before the first line is read below, since indexing an empty vector is undefined.
    ASSERT_EQ(err_.lines.size(), 2u);
    EXPECT_EQ(err_.lines[0],
              "Error: No free node was found in the " + work_dir() + "/NODEIDX2.TCH file!");
    EXPECT_EQ(Snapshot(), before);
  }
}

// Calls ChooseNode directly and expects the fixture's files_ to throw a FatalError, where the real
// program would report and exit.
TEST_F(StartUpTest, SearchWithoutTheActivityFileIsFatal) {
  // Start-up found it, then it went: opening it for the search is a fatal open.
  host().Init(3);
  std::filesystem::remove(work_dir() + "/NODEIDX2.TCH");
  try {
    (void)ChooseNode(std::nullopt, work_dir() + "/", files_, *locks_, out_, err_);
    // Reached when nothing was thrown; without it the test would pass on a silent return.
    ADD_FAILURE() << "no fatal error";
  } catch (const platform::FatalError& error) {
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.operation, "open");
  }
}

}  // namespace
}  // namespace lifecycle
