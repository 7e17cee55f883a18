#include "bank/account_store_conformance.h"

#include <climits>
#include <string>
#include <vector>

namespace bank::testing {
namespace {

using std::chrono::seconds;

using Answer = table::AccountBook::Answer;
using Entry = table::AccountBook::Entry;

// What Take found: seated (and the account's balance), or another dealer's seat.
struct Taken {
  bool seated = false;
  int32_t balance = 0;
};

Taken TakeOk(table::AccountBook& book, std::string_view handle, int32_t starting = 1000) {
  Taken taken;
  const Answer answer = book.Take(table::Text(handle), starting, &taken.balance);
  EXPECT_TRUE(answer == Answer::kDone || answer == Answer::kHeld) << book.Fault();
  taken.seated = answer == Answer::kDone;
  return taken;
}

// Writes `entries`; returns the handles that were not written, for want of their seats.
std::vector<std::string> WriteOk(table::AccountBook& book, const std::vector<Entry>& entries) {
  std::vector<table::Text> lost;
  EXPECT_EQ(book.Write(entries, &lost), Answer::kDone) << book.Fault();
  std::vector<std::string> handles;
  for (const table::Text& handle : lost) handles.push_back(handle.str());
  return handles;
}

void Done(table::AccountBook& book, Answer answer) {
  ASSERT_EQ(answer, Answer::kDone) << book.Fault();
}

std::vector<Entry> RichestOk(table::AccountBook& book, size_t count) {
  std::vector<Entry> entries;
  EXPECT_EQ(book.Richest(count, &entries), Answer::kDone) << book.Fault();
  return entries;
}

TEST(AccountKeyTest, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(AccountKey("Bob Smith"), "bob smith");
  EXPECT_EQ(AccountKey("^A^pBOB"), "^a^pbob");
  EXPECT_EQ(AccountKey("\xC4RGER"), "\xC4rger");  // a byte beyond ASCII stays as it is
  // The neighbours of both letter ranges: a fold one too wide would turn @ into ` or [ into {.
  EXPECT_EQ(AccountKey("[\\]^_`{|}~@"), "[\\]^_`{|}~@");
}

TEST(WithoutPasswordsTest, EveryPasswordIsHidden) {
  const struct {
    const char* location;
    const char* shown;
  } cases[] = {
      {"/srv/kav/bank.db", "/srv/kav/bank.db"},
      {"postgresql://veldra:s3cretpw@db.example/kav", "postgresql://veldra:***@db.example/kav"},
      {"postgres://veldra@db/kav?password=s3cretpw&sslmode=require",
       "postgres://veldra@db/kav?password=***&sslmode=require"},
      {"host=db user=veldra Password=s3cretpw dbname=kav",
       "host=db user=veldra Password=*** dbname=kav"},
      {"host=db password='s3cret pw' dbname=kav", "host=db password=*** dbname=kav"},
      {"password=", "password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutPasswords(c.location), c.shown) << c.location;
}

TEST(ParseBalanceTest, OnlyAWholeNumberTheTableCanHold) {
  const struct {
    const char* text;
    bool read;
    int32_t balance;
  } cases[] = {
      {"1000", true, 1000},
      {"-5", true, -5},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"1000.00", true, 1000},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"1000.75", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"12abc", false, 0},
      {" 12", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    int32_t balance = 0;
    EXPECT_EQ(ParseBalance(c.text, &balance), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(balance, c.balance) << c.text;
    }
  }
}

// Another program wrote a balance that the table cannot hold: that account is left as it is and
// its seat untaken, the fault names it, and every other account goes on as before.
TEST_P(AccountStoreConformance, ABalanceTheTableCannotHoldLeavesThatAccountAlone) {
  for (const char* hostile :
       {"5000000000", "-2147483649", "'abc'", "1000.75", "99999999999999999999"}) {
    SetUp();  // a fresh database for each value
    auto store = Store();
    ASSERT_NE(store, nullptr);
    TakeOk(*store, "Bob");
    TakeOk(*store, "Ann");
    Done(*store, store->FreeAll());
    database_->SetRawBalance("bob", hostile);
    const std::string before = database_->RawBalance("bob");

    int32_t balance = 0;
    EXPECT_EQ(store->Take("BOB", 1000, &balance), Answer::kUnusable) << hostile;
    EXPECT_NE(store->Fault().find("BOB"), std::string::npos) << store->Fault();
    EXPECT_EQ(WriteOk(*store, {{"Bob", 990}}), std::vector<std::string>{"Bob"})
        << "the seat was not taken";
    EXPECT_EQ(database_->RawBalance("bob"), before) << hostile;

    EXPECT_TRUE(TakeOk(*store, "Ann").seated);
    const std::vector<Entry> richest = RichestOk(*store, 10);
    ASSERT_EQ(richest.size(), 1u) << hostile;
    EXPECT_EQ(richest[0].handle, "Ann");
  }
}

TEST_P(AccountStoreConformance, AnAccountIsOpenedOnceAtTheStartingBalanceAndFoundInAnyCase) {
  auto store = Store();
  ASSERT_NE(store, nullptr);
  Taken first = TakeOk(*store, "Bob", 1000);
  EXPECT_TRUE(first.seated);
  EXPECT_EQ(first.balance, 1000);
  WriteOk(*store, {{"Bob", 1234}});
  Done(*store, store->Free("Bob"));

  // Another spelling of the same handle, another starting balance: the same account.
  Taken again = TakeOk(*store, "bOB", 500);
  EXPECT_TRUE(again.seated);
  EXPECT_EQ(again.balance, 1234);
  // A handle that differs in more than ASCII case is another account.
  Taken other = TakeOk(*store,
                       "B\xF6"
                       "b",
                       700);
  EXPECT_TRUE(other.seated);
  EXPECT_EQ(other.balance, 700);
}

TEST_P(AccountStoreConformance, AHandleIsSeatedForOneOwnerAtATime) {
  auto a = Store();
  auto b = Store(std::chrono::hours(1), "dealer-b");  // a second dealer on the same bank
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(TakeOk(*a, "Alice").seated);
  EXPECT_FALSE(TakeOk(*b, "ALICE").seated);
  // The holder takes it again (a dealer started again after a kill, or a second look): still his.
  Taken again = TakeOk(*a, "Alice", 500);
  EXPECT_TRUE(again.seated);
  EXPECT_EQ(again.balance, 1000) << "opened once";

  // Freeing is the holder's alone.
  Done(*b, b->Free("Alice"));
  EXPECT_FALSE(TakeOk(*b, "Alice").seated);
  Done(*a, a->Free("alice"));
  EXPECT_TRUE(TakeOk(*b, "Alice").seated);
  EXPECT_FALSE(TakeOk(*a, "Alice").seated);
}

TEST_P(AccountStoreConformance, AWriteSetsEveryBalanceOfTheSetAndSkipsTheSeatsItDoesNotHold) {
  auto a = Store();
  auto b = Store(std::chrono::hours(1), "dealer-b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  TakeOk(*a, "Ann");
  TakeOk(*a, "Ben");
  TakeOk(*b, "Cid", 300);

  EXPECT_EQ(WriteOk(*a, {{"ann", 1100}, {"Ben", -40}, {"Cid", 99999}, {"Dan", 5}, {"Ben", 960}}),
            (std::vector<std::string>{"Cid", "Dan"}));
  Done(*a, a->FreeAll());
  Done(*b, b->FreeAll());

  EXPECT_EQ(TakeOk(*b, "Ann").balance, 1100);
  EXPECT_EQ(TakeOk(*b, "Ben").balance, 960) << "the last balance of a handle counts";
  EXPECT_EQ(TakeOk(*b, "Cid").balance, 300);
  EXPECT_EQ(TakeOk(*b, "Dan", 1000).balance, 1000) << "a write opens no account";
}

TEST_P(AccountStoreConformance, ASeatPastItsLeaseIsFreeAndItsFormerOwnerWritesItNoMore) {
  auto killed = Store(seconds(3600));
  auto looking = Store(seconds(0), "dealer-b");  // to it, every seat of another has expired
  ASSERT_NE(killed, nullptr);
  ASSERT_NE(looking, nullptr);
  TakeOk(*killed, "Eve");
  WriteOk(*killed, {{"Eve", 1500}});

  Taken taken = TakeOk(*looking, "EVE");
  EXPECT_TRUE(taken.seated);
  EXPECT_EQ(taken.balance, 1500);
  EXPECT_EQ(WriteOk(*killed, {{"Eve", 9000}}), (std::vector<std::string>{"Eve"}));
  EXPECT_FALSE(TakeOk(*killed, "Eve").seated) << "dealer-b renewed it by taking it";
  Done(*looking, looking->Free("Eve"));
  EXPECT_EQ(TakeOk(*killed, "Eve").balance, 1500);
}

TEST_P(AccountStoreConformance, RenewAndFreeAllConcernOnlyTheOwnersSeats) {
  auto a = Store();
  auto b = Store(std::chrono::hours(1), "dealer-b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  TakeOk(*a, "Fay");
  TakeOk(*a, "Gus");
  TakeOk(*b, "Hal");
  Done(*a, a->Renew());
  EXPECT_FALSE(TakeOk(*b, "Fay").seated);
  Done(*a, a->FreeAll());
  EXPECT_TRUE(TakeOk(*b, "Fay").seated);
  EXPECT_TRUE(TakeOk(*b, "Gus").seated);
  EXPECT_FALSE(TakeOk(*a, "Hal").seated);
}

TEST_P(AccountStoreConformance, TheRichestAreTheHighestBalancesHighestFirst) {
  auto store = Store();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(RichestOk(*store, 10).empty());
  // Twelve accounts: balances 100, 200, ... with two ties at 700.
  std::vector<Entry> writes;
  for (int i = 1; i <= 12; ++i) {
    const std::string handle = "Player" + std::string(1, static_cast<char>('A' + i - 1));
    TakeOk(*store, handle);
    writes.push_back({handle, i == 8 ? 700 : i * 100});
  }
  WriteOk(*store, writes);

  const std::vector<Entry> top = RichestOk(*store, 10);
  ASSERT_EQ(top.size(), 10u);
  const std::vector<std::pair<std::string, int32_t>> expected{
      {"PlayerL", 1200}, {"PlayerK", 1100}, {"PlayerJ", 1000}, {"PlayerI", 900}, {"PlayerG", 700},
      {"PlayerH", 700},  {"PlayerF", 600},  {"PlayerE", 500},  {"PlayerD", 400}, {"PlayerC", 300}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(top[i].handle, expected[i].first) << i;
    EXPECT_EQ(top[i].balance, expected[i].second) << i;
  }
  EXPECT_EQ(RichestOk(*store, 3).size(), 3u);
}

TEST_P(AccountStoreConformance, BalancesAndHandlesKeepEveryValueAndByte) {
  auto store = Store();
  ASSERT_NE(store, nullptr);
  const std::string markup = "^A^pMax^A^n";
  const std::string high = "\xC4rger \xE9t\xE9";
  const std::string longest(30, 'z');
  for (const std::string& handle : {markup, high, longest}) TakeOk(*store, handle);
  WriteOk(*store, {{markup, INT32_MIN}, {high, INT32_MAX}, {longest, -1}});
  Done(*store, store->FreeAll());

  EXPECT_EQ(TakeOk(*store, "^a^PMAX^a^N").balance, INT32_MIN);
  EXPECT_EQ(TakeOk(*store, "\xC4RGER \xE9T\xE9").balance, INT32_MAX);
  EXPECT_EQ(TakeOk(*store, longest).balance, -1);
  const std::vector<Entry> top = RichestOk(*store, 10);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].handle, high) << "the handle as first met";
  EXPECT_EQ(top[2].handle, markup);
}

TEST_P(AccountStoreConformance, AStoreOpenedAgainFindsWhatWasWritten) {
  {
    auto store = Store();
    ASSERT_NE(store, nullptr);
    TakeOk(*store, "Ivy");
    WriteOk(*store, {{"Ivy", 4321}});
  }  // closed without freeing, as a killed dealer leaves it
  auto again = Store();
  ASSERT_NE(again, nullptr);
  Taken ivy = TakeOk(*again, "Ivy");
  EXPECT_TRUE(ivy.seated) << "the same owner takes its own seat back";
  EXPECT_EQ(ivy.balance, 4321);
}

}  // namespace
}  // namespace bank::testing
