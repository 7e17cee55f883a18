#include "bank/account_store_conformance.h"

#include <climits>
#include <string>
#include <vector>

namespace bank::testing {
namespace {

using std::chrono::seconds;

Claimed ClaimOk(AccountStore& store, std::string_view owner, std::string_view handle,
                int32_t starting = 1000) {
  Claimed claimed;
  const Outcome outcome = store.Claim(owner, handle, starting, &claimed);
  EXPECT_TRUE(outcome.ok()) << outcome.message;
  return claimed;
}

void WriteOk(AccountStore& store, std::string_view owner, std::vector<BalanceWrite> writes,
             std::vector<std::string>* not_seated = nullptr) {
  const Outcome outcome = store.Write(owner, writes, not_seated);
  EXPECT_TRUE(outcome.ok()) << outcome.message;
}

std::vector<AccountLine> RichestOk(AccountStore& store, size_t count) {
  std::vector<AccountLine> lines;
  const Outcome outcome = store.Richest(count, &lines);
  EXPECT_TRUE(outcome.ok()) << outcome.message;
  return lines;
}

TEST(AccountKeyTest, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(AccountKey("Bob Smith"), "bob smith");
  EXPECT_EQ(AccountKey("^A^pBOB"), "^a^pbob");
  EXPECT_EQ(AccountKey("\xC4RGER"), "\xC4rger");  // a byte beyond ASCII stays as it is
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
    ClaimOk(*store, "dealer-a", "Bob");
    ClaimOk(*store, "dealer-a", "Ann");
    ASSERT_TRUE(store->ReleaseAll("dealer-a").ok());
    database_->SetRawBalance("bob", hostile);
    const std::string before = database_->RawBalance("bob");

    Claimed claimed;
    const Outcome outcome = store->Claim("dealer-a", "BOB", 1000, &claimed);
    EXPECT_EQ(outcome.status, Status::kBadAccount) << hostile << ": " << outcome.message;
    EXPECT_NE(outcome.message.find("BOB"), std::string::npos) << outcome.message;
    EXPECT_FALSE(claimed.seated) << hostile;
    std::vector<std::string> not_seated;
    WriteOk(*store, "dealer-a", {{"Bob", 990}}, &not_seated);
    EXPECT_EQ(not_seated, std::vector<std::string>{"Bob"}) << "the seat was not taken";
    EXPECT_EQ(database_->RawBalance("bob"), before) << hostile;

    EXPECT_TRUE(ClaimOk(*store, "dealer-a", "Ann").seated);
    const std::vector<AccountLine> richest = RichestOk(*store, 10);
    ASSERT_EQ(richest.size(), 1u) << hostile;
    EXPECT_EQ(richest[0].handle, "Ann");
  }
}

TEST_P(AccountStoreConformance, AnAccountIsOpenedOnceAtTheStartingBalanceAndFoundInAnyCase) {
  auto store = Store();
  ASSERT_NE(store, nullptr);
  Claimed first = ClaimOk(*store, "dealer-a", "Bob", 1000);
  EXPECT_TRUE(first.seated);
  EXPECT_TRUE(first.opened);
  EXPECT_EQ(first.balance, 1000);
  WriteOk(*store, "dealer-a", {{"Bob", 1234}});
  ASSERT_TRUE(store->Release("dealer-a", "Bob").ok());

  // Another spelling of the same handle, another starting balance: the same account.
  Claimed again = ClaimOk(*store, "dealer-a", "bOB", 500);
  EXPECT_TRUE(again.seated);
  EXPECT_FALSE(again.opened);
  EXPECT_EQ(again.balance, 1234);
  // A handle that differs in more than ASCII case is another account.
  Claimed other = ClaimOk(*store, "dealer-a",
                          "B\xF6"
                          "b",
                          700);
  EXPECT_TRUE(other.opened);
  EXPECT_EQ(other.balance, 700);
}

TEST_P(AccountStoreConformance, AHandleIsSeatedForOneOwnerAtATime) {
  auto a = Store();
  auto b = Store();  // a second dealer on the same bank
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(ClaimOk(*a, "dealer-a", "Alice").seated);
  EXPECT_FALSE(ClaimOk(*b, "dealer-b", "ALICE").seated);
  EXPECT_FALSE(ClaimOk(*a, "dealer-b", "alice").seated) << "the owner counts, not the store";
  // The holder claims again (a dealer started again after a kill, or a second look): still his.
  Claimed again = ClaimOk(*a, "dealer-a", "Alice");
  EXPECT_TRUE(again.seated);
  EXPECT_FALSE(again.opened);

  // Releasing is the holder's alone.
  ASSERT_TRUE(b->Release("dealer-b", "Alice").ok());
  EXPECT_FALSE(ClaimOk(*b, "dealer-b", "Alice").seated);
  ASSERT_TRUE(a->Release("dealer-a", "alice").ok());
  EXPECT_TRUE(ClaimOk(*b, "dealer-b", "Alice").seated);
  EXPECT_FALSE(ClaimOk(*a, "dealer-a", "Alice").seated);
}

TEST_P(AccountStoreConformance, AWriteSetsEveryBalanceOfTheSetAndSkipsTheSeatsItDoesNotHold) {
  auto a = Store();
  auto b = Store();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ClaimOk(*a, "dealer-a", "Ann");
  ClaimOk(*a, "dealer-a", "Ben");
  ClaimOk(*b, "dealer-b", "Cid", 300);

  std::vector<std::string> not_seated;
  WriteOk(*a, "dealer-a", {{"ann", 1100}, {"Ben", -40}, {"Cid", 99999}, {"Dan", 5}, {"Ben", 960}},
          &not_seated);
  EXPECT_EQ(not_seated, (std::vector<std::string>{"Cid", "Dan"}));
  ASSERT_TRUE(a->ReleaseAll("dealer-a").ok());
  ASSERT_TRUE(b->ReleaseAll("dealer-b").ok());

  EXPECT_EQ(ClaimOk(*b, "dealer-b", "Ann").balance, 1100);
  EXPECT_EQ(ClaimOk(*b, "dealer-b", "Ben").balance, 960) << "the last balance of a handle counts";
  EXPECT_EQ(ClaimOk(*b, "dealer-b", "Cid").balance, 300);
  Claimed dan = ClaimOk(*b, "dealer-b", "Dan", 1000);
  EXPECT_TRUE(dan.opened) << "a write opens no account";
  EXPECT_EQ(dan.balance, 1000);
}

TEST_P(AccountStoreConformance, ASeatPastItsLeaseIsFreeAndItsFormerOwnerWritesItNoMore) {
  auto killed = Store(seconds(3600));
  auto looking = Store(seconds(0));  // to this store, every seat of another owner has expired
  ASSERT_NE(killed, nullptr);
  ASSERT_NE(looking, nullptr);
  ClaimOk(*killed, "dealer-a", "Eve");
  WriteOk(*killed, "dealer-a", {{"Eve", 1500}});

  Claimed taken = ClaimOk(*looking, "dealer-b", "EVE");
  EXPECT_TRUE(taken.seated);
  EXPECT_EQ(taken.balance, 1500);
  std::vector<std::string> not_seated;
  WriteOk(*killed, "dealer-a", {{"Eve", 9000}}, &not_seated);
  EXPECT_EQ(not_seated, (std::vector<std::string>{"Eve"}));
  EXPECT_FALSE(ClaimOk(*killed, "dealer-a", "Eve").seated) << "dealer-b renewed it by claiming";
  ASSERT_TRUE(looking->Release("dealer-b", "Eve").ok());
  EXPECT_EQ(ClaimOk(*killed, "dealer-a", "Eve").balance, 1500);
}

TEST_P(AccountStoreConformance, RenewAndReleaseAllConcernOnlyTheOwnersSeats) {
  auto a = Store();
  ASSERT_NE(a, nullptr);
  ClaimOk(*a, "dealer-a", "Fay");
  ClaimOk(*a, "dealer-a", "Gus");
  ClaimOk(*a, "dealer-b", "Hal");
  ASSERT_TRUE(a->Renew("dealer-a").ok());
  EXPECT_FALSE(ClaimOk(*a, "dealer-b", "Fay").seated);
  ASSERT_TRUE(a->ReleaseAll("dealer-a").ok());
  EXPECT_TRUE(ClaimOk(*a, "dealer-b", "Fay").seated);
  EXPECT_TRUE(ClaimOk(*a, "dealer-b", "Gus").seated);
  EXPECT_FALSE(ClaimOk(*a, "dealer-a", "Hal").seated);
}

TEST_P(AccountStoreConformance, TheRichestAreTheHighestBalancesHighestFirst) {
  auto store = Store();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(RichestOk(*store, 10).empty());
  // Twelve accounts: balances 100, 200, ... with two ties at 700.
  std::vector<BalanceWrite> writes;
  for (int i = 1; i <= 12; ++i) {
    const std::string handle = "Player" + std::string(1, static_cast<char>('A' + i - 1));
    ClaimOk(*store, "dealer-a", handle);
    writes.push_back({handle, i == 8 ? 700 : i * 100});
  }
  WriteOk(*store, "dealer-a", writes);

  const std::vector<AccountLine> top = RichestOk(*store, 10);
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
  for (const std::string& handle : {markup, high, longest}) ClaimOk(*store, "dealer-a", handle);
  WriteOk(*store, "dealer-a", {{markup, INT32_MIN}, {high, INT32_MAX}, {longest, -1}});
  ASSERT_TRUE(store->ReleaseAll("dealer-a").ok());

  EXPECT_EQ(ClaimOk(*store, "dealer-a", "^a^PMAX^a^N").balance, INT32_MIN);
  EXPECT_EQ(ClaimOk(*store, "dealer-a", "\xC4RGER \xE9T\xE9").balance, INT32_MAX);
  EXPECT_EQ(ClaimOk(*store, "dealer-a", longest).balance, -1);
  const std::vector<AccountLine> top = RichestOk(*store, 10);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].handle, high) << "the handle as first met";
  EXPECT_EQ(top[2].handle, markup);
}

TEST_P(AccountStoreConformance, AStoreOpenedAgainFindsWhatWasWritten) {
  {
    auto store = Store();
    ASSERT_NE(store, nullptr);
    ClaimOk(*store, "dealer-a", "Ivy");
    WriteOk(*store, "dealer-a", {{"Ivy", 4321}});
  }  // closed without releasing, as a killed dealer leaves it
  auto again = Store();
  ASSERT_NE(again, nullptr);
  Claimed ivy = ClaimOk(*again, "dealer-a", "Ivy");
  EXPECT_TRUE(ivy.seated) << "the same owner takes its own seat back";
  EXPECT_EQ(ivy.balance, 4321);
}

}  // namespace
}  // namespace bank::testing
