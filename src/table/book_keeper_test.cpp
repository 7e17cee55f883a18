// The table's side of the bank, over an account book in memory: whose account a node's balance
// is, when it is written, and what happens while the book is down.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/memory_account_book.h"
#include "support/test_game.h"
#include "table/account_book.h"
#include "table/play.h"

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
