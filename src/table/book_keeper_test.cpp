// The table's side of the bank, over an account book in memory: whose account a node's balance
// is, when it is written, and what happens while the book is down.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/memory_account_book.h"
#include "support/test_game.h"
#include "table/account_book.h"
#include "table/play.h"
#include "table/say.h"

namespace table {
namespace {

using Accounts = std::map<std::string, int32_t>;

class BookKeeperTest : public testing::GameTest {
 protected:
  BookKeeperTest() { game().keeper = &keeper_; }

  int32_t Balance(int node) { return state().seats[Index(node)].balance; }
  bool Said(int node, std::string_view text) {
    for (const std::string& t : Texts(node)) {
      if (t == text) return true;
    }
    return false;
  }
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) keeper_.Tick(game());
  }

  testing::MemoryAccountBook book_;
  BookKeeper keeper_{book_};
};

TEST_F(BookKeeperTest, ANodesBalanceIsTheAccountOfItsHandleInAnyCase) {
  book_.accounts["ann"] = 2500;
  User(3, "ANN");
  User(4, "Bob");
  keeper_.See(game(), 3);
  keeper_.See(game(), 4);
  EXPECT_EQ(Balance(3), 2500);
  EXPECT_EQ(Balance(4), kStartingBalance);
  EXPECT_EQ(book_.BalanceOf("bob"), kStartingBalance) << "opened at the first meeting";
  EXPECT_TRUE(book_.transactions.empty()) << "taking an account writes nothing";

  // The same handle on a second node plays without the bank, and says why in one line.
  User(5, "ann");
  keeper_.See(game(), 5);
  EXPECT_EQ(Texts(5), (std::vector<std::string>{std::string(kSeatedElsewhere)}));
  EXPECT_EQ(Balance(5), kStartingBalance);
  ChangeBalance(state(), 5, 300);
  ChangeBalance(state(), 3, -100);
  keeper_.Flush(game());
  EXPECT_EQ(book_.transactions, (std::vector<Accounts>{{{"ann", 2400}}}))
      << "only the seated node's money reaches the account";

  // Another dealer on the host has no account.
  User(7, "BJ\blackjack Dealer");
  keeper_.See(game(), 7);
  EXPECT_EQ(book_.accounts.count("bj\blackjack dealer"), 0u);

  // So does a handle whose account holds what the table cannot, and the console names it.
  book_.unusable.insert("dan");
  User(8, "Dan");
  ConsoleLines();
  keeper_.See(game(), 8);
  EXPECT_EQ(Texts(8), (std::vector<std::string>{std::string(kAccountUnusable)}));
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{"The bank cannot be used for node 8: the "
                                                      "account Dan holds what cannot be."}));
  ChangeBalance(state(), 8, 50);
  keeper_.Flush(game());
  EXPECT_EQ(book_.accounts.count("dan"), 0u) << "nothing written for it";
  book_.unusable.clear();

  // A handle another dealer holds plays without the bank too.
  book_.held_elsewhere.insert("cid");
  User(6, "Cid");
  keeper_.See(game(), 6);
  EXPECT_TRUE(Said(6, kSeatedElsewhere));
  EXPECT_TRUE(keeper_.AccountOf(6).empty());
}

TEST_F(BookKeeperTest, AUserWhoLeavesKeepsHisAccountAndFreesHisSeat) {
  User(3, "Ann");
  keeper_.See(game(), 3);
  ChangeBalance(state(), 3, 70);
  keeper_.Left(game(), 3);
  EXPECT_EQ(book_.BalanceOf("Ann"), 1070);
  EXPECT_EQ(book_.seated.count("ann"), 0u);
  EXPECT_TRUE(keeper_.AccountOf(3).empty());

  // Back on another node, he finds his money there.
  User(8, "Ann");
  keeper_.See(game(), 8);
  EXPECT_EQ(Balance(8), 1070);
}

TEST_F(BookKeeperTest, AWholeSettlementIsOneTransactionWrittenBeforeAnyResultIsTold) {
  Seat(3, "Ann");
  Seat(7, "Bob");
  keeper_.See(game(), 3);
  keeper_.See(game(), 7);
  Hands(3, {"KS9D", "TH8C"});  // 19 and 18 against the dealer's 18: a win and a push
  Hands(7, {"TS6H"});          // 16: a loss, and his insurance is lost
  state().seats[7].insured = 1;
  state().dealer_hand = "TD8H";
  state().current_turn = -1;
  state().game_in_progress = true;

  DealerPlays(game());

  EXPECT_EQ(book_.transactions, (std::vector<Accounts>{{{"ann", 1010}, {"bob", 985}}}));
  EXPECT_EQ(Balance(3), 1010);
  EXPECT_EQ(Balance(7), 985);
}

TEST_F(BookKeeperTest, EveryTextIsPrecededByTheWriteOfTheMoneyItTellsOf) {
  // The book looks at what the players have been told each time it is written.
  struct Watching final : AccountBook {
    testing::MemoryAccountBook& inner;
    std::function<void()> on_write;
    explicit Watching(testing::MemoryAccountBook& book) : inner(book) {}
    Answer Take(const Text& h, int32_t s, int32_t* b) override { return inner.Take(h, s, b); }
    Answer Write(std::span<const Entry> e, std::vector<Text>* l) override {
      on_write();
      return inner.Write(e, l);
    }
    Answer Free(const Text& h) override { return inner.Free(h); }
    Answer FreeAll() override { return inner.FreeAll(); }
    Answer Renew() override { return inner.Renew(); }
    Answer Richest(size_t c, std::vector<Entry>* e) override { return inner.Richest(c, e); }
    std::string Fault() const override { return inner.Fault(); }
  } watching(book_);
  BookKeeper keeper(watching);
  game().keeper = &keeper;
  std::vector<std::vector<std::string>> told_at_writes;
  watching.on_write = [&] { told_at_writes.push_back(Texts(3)); };

  Seat(3, "Ann");
  keeper.See(game(), 3);
  Hands(3, {"KS9D"});
  state().current_turn = 3;
  state().game_in_progress = true;
  TurnTimedOut(game());  // one bet, then the texts

  ASSERT_EQ(told_at_writes.size(), 1u);
  EXPECT_TRUE(told_at_writes[0].empty()) << "nothing was told before the write";
  EXPECT_FALSE(Texts(3).empty());
  EXPECT_EQ(book_.BalanceOf("ann"), 990);
}

TEST_F(BookKeeperTest, SendingASentenceNeverTouchesTheBank) {
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  ChangeBalance(state(), 3, 70);
  const int calls = book_.calls;
  SayTo(game(), 3, "one");
  SayToOthers(game(), 3, "two");
  SayToTable(game(), "three");
  EXPECT_EQ(book_.calls, calls);
  WriteMoney(game());
  EXPECT_EQ(book_.transactions.back(), (Accounts{{"ann", 1070}}));
}

TEST_F(BookKeeperTest, WhileTheBookIsDownBalancesWaitAndAreWrittenWhenItIsBack) {
  Seat(3, "Ann");
  Seat(4, "Bob");
  keeper_.See(game(), 3);
  book_.accounts["cid"] = 5000;
  book_.down = true;

  ChangeBalance(state(), 3, 50);
  keeper_.Flush(game());  // the write fails: the book is down from here on
  EXPECT_TRUE(keeper_.down());
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{
                "The bank cannot be used: the test's book is down",
                "Balances are kept in memory; the bank is tried again once a minute."}));
  EXPECT_TRUE(Said(3, kBankDown));
  EXPECT_TRUE(Said(4, kBankDown));

  // Nothing more is said, and the book is not asked, while it stays down.
  User(5, "Cid");
  keeper_.See(game(), 5);  // seen meanwhile: plays from the starting balance for now
  ChangeBalance(state(), 5, -200);
  ChangeBalance(state(), 3, 25);
  const int calls = book_.calls;
  keeper_.Flush(game());
  Seconds(kBookRetrySeconds - 1);
  EXPECT_EQ(book_.calls, calls);
  EXPECT_TRUE(ConsoleLines().empty());
  EXPECT_TRUE(Texts(3).empty());

  // The minute's try finds it down still; the next finds it back.
  Seconds(1);
  EXPECT_EQ(book_.calls, calls + 1);
  EXPECT_TRUE(keeper_.down());
  book_.down = false;
  Seconds(kBookRetrySeconds);
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"The bank is back; what waited for it is written now."}));
  EXPECT_EQ(book_.transactions, (std::vector<Accounts>{{{"ann", 1075}}, {{"cid", 4800}}}))
      << "what waited, then the account of the user seen meanwhile, with what he lost";
  EXPECT_EQ(Balance(5), 4800);
}

TEST_F(BookKeeperTest, WhatUsersWhoLeftWhileTheBookWasDownOweIsWrittenWhenItIsBack) {
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  book_.accounts["bob"] = 700;
  book_.down = true;
  User(4, "Bob");
  keeper_.See(game(), 4);  // seen while down: never seated
  ChangeBalance(state(), 3, 60);
  ChangeBalance(state(), 4, 25);
  keeper_.Left(game(), 3);
  keeper_.Left(game(), 4);
  EXPECT_TRUE(keeper_.down());

  book_.down = false;
  Seconds(kBookRetrySeconds);
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(book_.transactions, (std::vector<Accounts>{{{"ann", 1060}, {"bob", 725}}}));
  EXPECT_TRUE(book_.seated.empty()) << "their seats are freed once written";
}

TEST_F(BookKeeperTest, WhatAPlayerWasToldIsWrittenBeforeAnythingNewerHoweverLongTheBookIsDown) {
  Seat(3, "Zed");
  keeper_.See(game(), 3);
  book_.writes_fail = true;  // a full disk: the seats can be renewed, no balance can be written
  ChangeBalance(state(), 3, -10);
  keeper_.Flush(game());
  ASSERT_TRUE(keeper_.down());
  keeper_.Left(game(), 3);  // told 990, he leaves while it waits
  ConsoleLines();

  // The minute's try renews, but cannot write what waits: still down, and nothing is said.
  Seconds(kBookRetrySeconds);
  EXPECT_TRUE(keeper_.down());
  EXPECT_TRUE(ConsoleLines().empty());
  Seconds(kBookRetrySeconds * 5);  // however long it takes
  EXPECT_TRUE(keeper_.down());

  book_.writes_fail = false;
  Seconds(kBookRetrySeconds);
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"The bank is back; what waited for it is written now."}));
  EXPECT_EQ(book_.BalanceOf("zed"), 990);
  EXPECT_TRUE(book_.seated.empty());

  User(5, "Zed");  // back, on another node
  keeper_.See(game(), 5);
  EXPECT_EQ(Balance(5), 990);
}

TEST_F(BookKeeperTest, APlayerBackWhileTheBookIsStillDownPlaysOnFromWhatHeWasTold) {
  // Cid left before the book went down, his balance written; Ann was seated when it went down;
  // Bob came while it was down and never was.
  Seat(7, "Cid");
  keeper_.See(game(), 7);
  ChangeBalance(state(), 7, 300);
  keeper_.Left(game(), 7);
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  book_.accounts["bob"] = 700;
  book_.down = true;
  User(4, "Bob");
  keeper_.See(game(), 4);
  ChangeBalance(state(), 3, -10);
  ChangeBalance(state(), 4, 25);
  keeper_.Flush(game());
  keeper_.Left(game(), 3);
  keeper_.Left(game(), 4);

  User(5, "Ann");
  User(6, "Bob");
  User(8, "Cid");
  keeper_.See(game(), 5);
  keeper_.See(game(), 6);
  keeper_.See(game(), 8);
  EXPECT_EQ(Balance(5), 990);
  EXPECT_EQ(Balance(6), 1025);
  EXPECT_EQ(Balance(8), 1300);
  ChangeBalance(state(), 5, -20);
  ChangeBalance(state(), 6, 5);
  ChangeBalance(state(), 8, -50);
  book_.accounts["cid"] = 2000;  // played up at another table meanwhile

  book_.down = false;
  Seconds(kBookRetrySeconds);
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(book_.BalanceOf("ann"), 970);
  EXPECT_EQ(book_.BalanceOf("bob"), 730) << "what he won at both visits, on his account";
  EXPECT_EQ(book_.BalanceOf("cid"), 1950) << "his account, less what he lost here meanwhile";
  EXPECT_EQ(Balance(5), 970);
  EXPECT_EQ(Balance(6), 730);
  EXPECT_EQ(Balance(8), 1950);
}

TEST_F(BookKeeperTest, WhatWaitedIsWhatAPlayerBackDuringALaterOutagePlaysOnFrom) {
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  ChangeBalance(state(), 3, 100);
  keeper_.Left(game(), 3);  // 1100 written as she leaves
  User(3, "Ann");
  keeper_.See(game(), 3);
  ChangeBalance(state(), 3, 50);
  book_.down = true;
  keeper_.Left(game(), 3);  // told 1150; it waits
  book_.down = false;
  Seconds(kBookRetrySeconds);
  ASSERT_EQ(book_.BalanceOf("ann"), 1150);

  // The next outage: back meanwhile, she plays on from 1150, and a try that fails again leaves
  // what she won meanwhile as it is.
  book_.down = true;
  User(4, "Bob");
  Seat(4, "Bob");
  keeper_.See(game(), 4);
  ChangeBalance(state(), 4, 1);
  keeper_.Flush(game());
  ASSERT_TRUE(keeper_.down());
  User(5, "Ann");
  keeper_.See(game(), 5);
  EXPECT_EQ(Balance(5), 1150);
  ChangeBalance(state(), 5, 20);
  book_.writes_fail = true;
  book_.down = false;
  Seconds(kBookRetrySeconds);  // renews, cannot write: still down
  EXPECT_TRUE(keeper_.down());
  EXPECT_EQ(Balance(5), 1170);
  // Back, but her account cannot be taken yet: the bank is down again, and she keeps what she has.
  book_.writes_fail = false;
  book_.takes_fail = true;
  Seconds(kBookRetrySeconds);
  EXPECT_TRUE(keeper_.down());
  EXPECT_EQ(Balance(5), 1170);
  book_.takes_fail = false;
  Seconds(kBookRetrySeconds);
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(book_.BalanceOf("ann"), 1170);
  EXPECT_EQ(Balance(5), 1170);
}

TEST_F(BookKeeperTest, AnAccountAtAnotherDealersTableWaitsAndIsNeverDropped) {
  // Ann was seated here, her seat ran out while the book was down and another dealer took it
  // (and played her account up to 1500); Bob was never seated here.
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  book_.accounts["bob"] = 700;
  book_.down = true;
  User(4, "Bob");
  keeper_.See(game(), 4);
  ChangeBalance(state(), 3, -10);
  ChangeBalance(state(), 4, 25);
  keeper_.Left(game(), 3);
  keeper_.Left(game(), 4);
  book_.seated.erase("ann");
  book_.held_elsewhere = {"ann", "bob"};
  book_.accounts["ann"] = 1500;
  book_.down = false;
  ConsoleLines();

  Seconds(kBookRetrySeconds);
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{
                "The bank's account Bob is at another dealer's table: what it won or lost here "
                "waits until it is free.",
                "The bank's account Ann is at another dealer's table: what it won or lost here "
                "waits until it is free.",
                "The bank is back; what waited for it is written now."}));
  Seconds(kBookRenewSeconds * 4);
  EXPECT_TRUE(ConsoleLines().empty()) << "said once";
  EXPECT_EQ(book_.BalanceOf("ann"), 1500);

  User(6, "Ann");  // back here while her seat is there
  keeper_.See(game(), 6);
  EXPECT_TRUE(Said(6, kSeatedElsewhere));

  book_.held_elsewhere.clear();  // the other dealer's players left; Ann comes back once more
  User(7, "ann");
  keeper_.See(game(), 7);
  EXPECT_EQ(book_.BalanceOf("ann"), 1490) << "what she lost here, on what she has there";
  EXPECT_EQ(Balance(7), 1490);
  EXPECT_EQ(book_.BalanceOf("bob"), 725);
  EXPECT_EQ(book_.seated, (std::set<std::string>{"ann"}));
}

TEST_F(BookKeeperTest, SeatsAreRenewedEveryHalfMinute) {
  User(3, "Ann");
  keeper_.See(game(), 3);
  const int calls = book_.calls;
  Seconds(kBookRenewSeconds - 1);
  EXPECT_EQ(book_.calls, calls);
  Seconds(1);
  EXPECT_EQ(book_.calls, calls + 1);
}

}  // namespace
}  // namespace table
