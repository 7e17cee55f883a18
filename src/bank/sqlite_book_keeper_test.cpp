// The table's account keeping over the real SQLite bank in a temporary folder: a settlement is one
// transaction of the file, and a bank locked by another program at run time is a bank that is
// down until the minute's try finds it free, when what waited is written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "bank/sqlite_store.h"
#include "support/test_game.h"
#include "table/play.h"
#ifdef __linux__
#include "support/small_filesystem.h"
#endif

namespace bank {
namespace {

// Counts the store's writes, passing everything on to the real one.
class CountingStore final : public table::AccountBook {
 public:
  explicit CountingStore(AccountStore& store) : store_(store) {}
  Answer Take(const table::Text& h, int32_t s, int32_t* b) override { return store_.Take(h, s, b); }
  Answer Write(std::span<const Entry> e, std::vector<table::Text>* l) override {
    ++writes;
    return store_.Write(e, l);
  }
  Answer Free(const table::Text& h) override { return store_.Free(h); }
  Answer FreeAll() override { return store_.FreeAll(); }
  Answer Renew() override { return store_.Renew(); }
  Answer Richest(size_t c, std::vector<Entry>* e) override { return store_.Richest(c, e); }
  std::string Fault() const override { return store_.Fault(); }
  int writes = 0;

 private:
  AccountStore& store_;
};

class SqliteBookKeeperTest : public table::testing::GameTest {
 protected:
  SqliteBookKeeperTest() : SqliteBookKeeperTest("") {}
  // The bank in `folder` (ending in a slash), or in the test's folder when empty.
  explicit SqliteBookKeeperTest(const std::string& folder)
      : path_((folder.empty() ? dir_.path() : folder) + "bank.db") {
    game().keeper = &keeper_;
  }

  static std::unique_ptr<AccountStore> OpenStore(const std::string& path) {
    StoreOptions options;
    options.location = path;
    options.owner = "dealer-a";
    options.busy_bound = std::chrono::milliseconds(20);
    Outcome outcome;
    auto store = OpenSqliteStore(options, &outcome);
    if (!store) throw std::runtime_error(outcome.message);
    return store;
  }

  std::map<std::string, int64_t> Balances() {
    std::map<std::string, int64_t> balances;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, balance FROM accounts", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      balances[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return balances;
  }

  const std::string path_;
  std::unique_ptr<AccountStore> store_ = OpenStore(path_);
  CountingStore counting_{*store_};
  table::BookKeeper keeper_{counting_};
};

TEST_F(SqliteBookKeeperTest, ASettlementIsOneTransactionOfTheFile) {
  Seat(3, "Ann");
  Seat(5, "Bob");
  keeper_.See(game(), 3);
  keeper_.See(game(), 5);
  Hands(3, {"KS9D", "TH9C"});  // two wins against 18
  Hands(5, {"TS6H"});          // a loss
  state().dealer_hand = "TD8H";
  state().current_turn = -1;
  state().game_in_progress = true;
  table::DealerPlays(game());
  EXPECT_EQ(counting_.writes, 1);
  EXPECT_EQ(Balances(), (std::map<std::string, int64_t>{{"ann", 1020}, {"bob", 990}}));
}

TEST_F(SqliteBookKeeperTest, ABankLockedAtRunTimeIsDownUntilTheMinutesTryFindsItFree) {
  Seat(3, "Ann");
  keeper_.See(game(), 3);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  table::ChangeBalance(state(), 3, 40);
  keeper_.Flush(game());
  EXPECT_TRUE(keeper_.down());
  const std::vector<std::string> lines = ConsoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("database is locked"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(path_), std::string::npos) << lines[0];

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  for (int second = 0; second < table::kBookRetrySeconds; ++second) keeper_.Tick(game());
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(Balances(), (std::map<std::string, int64_t>{{"ann", 1040}}));
}

#ifdef __linux__
// The bank on a small filesystem of the test's own that runs full after the start (needs the
// right to mount: root; skipped otherwise).
class FullDiskBookTest : public SqliteBookKeeperTest {
 protected:
  FullDiskBookTest() : SqliteBookKeeperTest(FreshSmallFolder()) {}
  static std::string SmallFolder() {
    static const kav::TempDir dir;
    return dir.path() + "small/";
  }
  static kav::SmallFilesystem& Filesystem() {
    static kav::SmallFilesystem filesystem(SmallFolder(), "1m");
    return filesystem;
  }
  // The small filesystem without a bank, or "" (the test's folder) when it cannot be mounted.
  static std::string FreshSmallFolder() {
    for (const char* file : {"bank.db", "bank.db-wal", "bank.db-shm"})
      std::filesystem::remove(SmallFolder() + file);
    return Filesystem().mounted() ? SmallFolder() : "";
  }
};

TEST_F(FullDiskBookTest, WhatAPlayerWasToldBeforeHeLeftIsInTheFileWhenHeComesBack) {
  if (!Filesystem().mounted()) GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
  Seat(3, "Zed");
  keeper_.See(game(), 3);
  const std::string filler = SmallFolder() + "filler";
  kav::SmallFilesystem::Fill(filler);
  // He plays on until a result cannot be written: the table goes on in memory.
  for (int game_played = 0; game_played < 1000 && !keeper_.down(); ++game_played) {
    table::ChangeBalance(state(), 3, -10);
    keeper_.Flush(game());
  }
  ASSERT_TRUE(keeper_.down()) << "every write fitted on the full filesystem";
  const int32_t told = state().seats[3].balance;
  keeper_.Left(game(), 3);
  ConsoleLines();
  for (int second = 0; second < 3 * table::kBookRetrySeconds; ++second) keeper_.Tick(game());
  EXPECT_TRUE(keeper_.down()) << "the disk is full still";
  EXPECT_TRUE(ConsoleLines().empty());

  std::filesystem::remove(filler);
  for (int second = 0; second < table::kBookRetrySeconds; ++second) keeper_.Tick(game());
  EXPECT_FALSE(keeper_.down());
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"The bank is back; what waited for it is written now."}));
  EXPECT_EQ(Balances(), (std::map<std::string, int64_t>{{"zed", told}}));
  User(4, "Zed");
  keeper_.See(game(), 4);
  EXPECT_EQ(state().seats[4].balance, told);
}
#endif

}  // namespace
}  // namespace bank
