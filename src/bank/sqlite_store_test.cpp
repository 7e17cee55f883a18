// The SQLite bank over real files in a temporary folder: the conformance suite, and the faults
// that a file brings (not a database, another program's tables, locked, a transaction cut short,
// a full disk).
#include "bank/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bank/account_store_conformance.h"
#include "host_files.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include "support/small_filesystem.h"
#endif

namespace bank {
namespace {

using Answer = table::AccountBook::Answer;
using Entry = table::AccountBook::Entry;

// Another program's connection to the same file.
class RawConnection {
 public:
  // sqlite3_open accepts a path where no file exists yet and the first write creates it, so the
  // refusal cases below can build a foreign file from nothing.
  explicit RawConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~RawConnection() { sqlite3_close(db_); }
  void Run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    // SQLite allocated the message, so it goes back through sqlite3_free, which ignores the null
    // left by a run without error.
    sqlite3_free(error);
  }
  // Gives the first column of the first row as text, or an empty string when there is no row.
  // SQLite converts other types on the way, so an INTEGER balance of 1200 comes back as "1200".
  std::string Text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The column's text belongs to the statement and dies with sqlite3_finalize, so it is copied
      // first.
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// One database is one file in a folder that lives as long as this object: stores opened through
// the same object share their accounts and seats, and the raw calls reach the same file over a
// connection that closes at the end of the statement.
class SqliteDatabase final : public testing::Database {
 public:
  std::unique_ptr<table::AccountBook> Open(StoreOptions options) override {
    options.location = path();
    Outcome outcome;
    auto store = OpenSqliteStore(options, &outcome);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    return store;
  }
  std::string path() const { return dir_.path() + "bank.db"; }
  // `value` enters the statement unquoted, as an SQL expression: 1200 is written as a number,
  // while text must bring its own quotes.
  void SetRawBalance(const std::string& key, const std::string& value) override {
    RawConnection(path()).Run("UPDATE accounts SET balance = " + value + " WHERE key = '" + key +
                              "'");
  }
  std::string RawBalance(const std::string& key) override {
    return RawConnection(path()).Text("SELECT balance FROM accounts WHERE key = '" + key + "'");
  }

 private:
  kav::TempDir dir_;
};

using testing::AccountStoreConformance;
// The backend is given as a factory rather than an object, so each call of it makes a new
// SqliteDatabase with its own folder.
INSTANTIATE_TEST_SUITE_P(Sqlite, AccountStoreConformance,
                         ::testing::Values(testing::Backend{
                             "Sqlite", [] { return std::make_unique<SqliteDatabase>(); }}),
                         testing::BackendName);

class SqliteStoreTest : public ::testing::Test {
 protected:
  // An empty `path` means the fixture's own file. The owner is the same for each store opened
  // here, and the bound of 50 ms keeps the tests that meet a lock short.
  std::unique_ptr<AccountStore> Open(Outcome* outcome, std::string path = "") {
    StoreOptions options;
    options.location = path.empty() ? database_.path() : path;
    options.owner = "dealer-a";
    options.busy_bound = std::chrono::milliseconds(50);
    return OpenSqliteStore(options, outcome);
  }
  std::unique_ptr<AccountStore> OpenOk() {
    Outcome outcome;
    auto store = Open(&outcome);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    return store;
  }
  // Takes Bob's seat (and so opens his account at 1000), or fails the test.
  static void TakeSeat(AccountStore& store, const char* handle = "Bob") {
    int32_t balance = 0;
    // A failed ASSERT leaves this helper, not the test that called it, which runs on already
    // marked as failed. The starting balance of 1000 is what later checks count on.
    ASSERT_EQ(store.Take(handle, 1000, &balance), Answer::kDone) << store.Fault();
  }
  // Writes `balance` to `handle`'s account.
  static Answer WriteOne(AccountStore& store, int32_t balance, const char* handle = "Bob") {
    const Entry entries[] = {{handle, balance}};
    std::vector<table::Text> lost;
    const Answer answer = store.Write(entries, &lost);
    // A lost seat is reported beside the answer, not in it, so it is checked here for all callers.
    EXPECT_TRUE(lost.empty());
    return answer;
  }
  void WriteFile(const std::string& bytes) {
    std::ofstream(database_.path(), std::ios::binary) << bytes;
  }

  SqliteDatabase database_;
};

TEST_F(SqliteStoreTest, ANewFileIsMadeABankInWalMode) {
  // The store returned here is a temporary and is closed before the raw connection opens, so what
  // follows is read from the file alone.
  ASSERT_NE(OpenOk(), nullptr);
  RawConnection raw(database_.path());
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.Text("PRAGMA user_version"), "1");
  // group_concat joins names in the order it meets them; the sorted inner query makes that order
  // fixed.
  EXPECT_EQ(raw.Text("SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema"
                     " WHERE type = 'table' ORDER BY name)"),
            "accounts,seats");
}

TEST_F(SqliteStoreTest, AFileThatIsNoBankOfOursIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> make;
    Status status;
    const char* said;
  };
  // The makers run later, inside the loop, because each needs the path cleared of the previous
  // case's file. The third leaves a database without tables, so the version is all that sets it
  // apart from an empty one.
  const std::vector<Case> cases{
      {"not a database", [&] { WriteFile(std::string(4096, 'x')); }, Status::kBad,
       "not a database"},
      {"another program's tables",
       [&] { RawConnection(database_.path()).Run("CREATE TABLE notes (text TEXT)"); }, Status::kBad,
       "holds other tables"},
      {"another version", [&] { RawConnection(database_.path()).Run("PRAGMA user_version = 7"); },
       Status::kBad, "version 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(database_.path());
    c.make();
    // Tables take pages of their own, so a schema added to a refused file would show as growth.
    const auto before = std::filesystem::file_size(database_.path());
    Outcome outcome;
    EXPECT_EQ(Open(&outcome), nullptr);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.message.find(database_.path()), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find(c.said), std::string::npos) << outcome.message;
    EXPECT_EQ(std::filesystem::file_size(database_.path()), before);
  }
}

TEST_F(SqliteStoreTest, AFileThatCannotBeMadeOrWrittenIsUnavailable) {
  Outcome outcome;
  EXPECT_EQ(Open(&outcome, database_.path() + ".d/none/bank.db"), nullptr);
  EXPECT_EQ(outcome.status, Status::kUnavailable) << outcome.message;

  ASSERT_NE(OpenOk(), nullptr);
  // The rights are cut after a good open, so the file is a valid bank and the missing right to
  // write is the one thing left to refuse.
  std::filesystem::permissions(
      database_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // Opening for append tries the right to write without changing the file's content.
  if (std::ofstream(database_.path(), std::ios::app)) {
    std::filesystem::permissions(database_.path(), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user (root) writes a read-only file all the same";
  }
  EXPECT_EQ(Open(&outcome), nullptr);
  EXPECT_EQ(outcome.status, Status::kUnavailable) << outcome.message;
  EXPECT_NE(outcome.message.find("read-only"), std::string::npos) << outcome.message;
}

#ifndef _WIN32
// Two dealers started at once on a bank that does not exist yet, in two processes: both open
// it, one making the schema while the other waits within the busy bound.
TEST_F(SqliteStoreTest, TwoDealersStartingAtOnceOnANewFileBothOpenIt) {
  kav::TempDir dir;
  int refused = 0;
  std::string why;
  // Only the first opening of a file meets the race to make the schema, so each of the 20 rounds
  // has a new path; two children a round give 40 starts.
  for (int pair = 0; pair < 20; ++pair) {
    const std::string path = dir.path() + "bank" + std::to_string(pair) + ".db";
    // The pipe is a starting gate. Nothing is written to it: read returns when the last write end
    // closes, so each child must close its own copy or it would wait on itself for ever, and the
    // parent's close then frees both at once.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char byte;
        (void)!::read(go[0], &byte, 1);  // both start at the same moment
        StoreOptions options;
        options.location = path;
        Outcome outcome;
        // The store is a temporary, closed at the end of this statement. _exit then runs no
        // destructors, so the child does not remove the folder that its sibling and the parent
        // still use.
        const bool opened = OpenSqliteStore(options, &outcome) != nullptr;
        if (!opened) (void)!::write(2, outcome.message.data(), outcome.message.size());
        ::_exit(opened ? 0 : 1);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // end of file: go
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child killed by a signal counts as refused too.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++refused;
    }
  }
  EXPECT_EQ(refused, 0) << "of 40 starts";
}
#endif

TEST_F(SqliteStoreTest, AFileLockedPastTheBoundIsBusyAtOpeningAndLaterWritesWaitForIt) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  TakeSeat(*store);
  {
    RawConnection other(database_.path());
    // In WAL mode this takes the single write lock while others may still read, like a dealer in
    // the middle of a write.
    other.Run("BEGIN EXCLUSIVE");
    Outcome outcome;
    EXPECT_EQ(Open(&outcome), nullptr);
    EXPECT_EQ(outcome.status, Status::kBusy) << outcome.message;
    EXPECT_EQ(WriteOne(*store, 1200), Answer::kDown);
    EXPECT_NE(store->Fault().find("database is locked"), std::string::npos) << store->Fault();
    other.Run("ROLLBACK");
    // The same store succeeds once the lock is gone: a busy failure does not spoil its connection.
    EXPECT_EQ(WriteOne(*store, 1200), Answer::kDone) << store->Fault();
  }
  EXPECT_EQ(RawConnection(database_.path()).Text("SELECT balance FROM accounts"), "1200");
}

TEST_F(SqliteStoreTest, AWriteThatFailsPartWayWritesNoneOfItsBalances) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  for (const char* handle : {"Ann", "Zed"}) TakeSeat(*store, handle);
  // RAISE(ABORT) undoes just the statement that fired it and leaves the transaction open. Ann's
  // update to 1500 has gone through by then, so it takes a rollback by the store to bring back
  // 1000; without one the file would read 1500,1000.
  RawConnection(database_.path())
      .Run(
          "CREATE TRIGGER refuse BEFORE UPDATE ON accounts WHEN NEW.key = 'zed'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Entry entries[] = {{"Ann", 1500}, {"Zed", 500}};
  std::vector<table::Text> lost;
  EXPECT_EQ(store->Write(entries, &lost), Answer::kDown);
  EXPECT_NE(store->Fault().find("refused"), std::string::npos) << store->Fault();
  EXPECT_EQ(RawConnection(database_.path()).Text("SELECT group_concat(balance) FROM accounts"),
            "1000,1000");
}

// A bank file moved away, or replaced by another under its name, while the store is open: every
// later call is unavailable and says why, and the file now under the name is left as it was.
// (Windows moves no open file.)
TEST_F(SqliteStoreTest, AFileRemovedOrReplacedUnderItsNameIsNoLongerWritten) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a copy" : "moved away");
    const std::string aside = database_.path() + ".aside";
    std::filesystem::remove(database_.path());
    auto store = OpenOk();
    ASSERT_NE(store, nullptr);
    TakeSeat(*store);
    ASSERT_EQ(WriteOne(*store, 1100), Answer::kDone) << store->Fault();
    std::error_code moved;
    std::filesystem::rename(database_.path(), aside, moved);
    if (moved) GTEST_SKIP() << "this system lets no open file be moved: " << moved.message();
    // The copy has the same content as the file moved away, so the store can tell them apart only
    // by the file's identity.
    if (replaced) std::filesystem::copy_file(aside, database_.path());
    const auto bytes = [&] {
      std::ifstream in(database_.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();

    EXPECT_EQ(WriteOne(*store, 1300), Answer::kDown);
    EXPECT_NE(store->Fault().find("removed or replaced"), std::string::npos) << store->Fault();
    std::vector<Entry> lines;
    EXPECT_EQ(store->Richest(10, &lines), Answer::kDown);
    EXPECT_EQ(store->Renew(), Answer::kDown);
    // Closing comes before the comparison because SQLite may move the log into the database when
    // the last connection closes.
    store.reset();
    EXPECT_EQ(bytes(), before);
    // A missing file also reads as an empty string, so equal bytes alone would not show that none
    // was created.
    EXPECT_EQ(std::filesystem::exists(database_.path()), replaced);
    std::filesystem::remove(aside);
  }
}

#ifdef __linux__
// A bank on a small filesystem of the test's own that runs full. Needs the right to mount (root);
// skipped otherwise.
TEST_F(SqliteStoreTest, AFullDiskMakesAWriteUnavailableAndKeepsTheBalancesUntilThereIsRoom) {
  kav::TempDir dir;
  const std::string small = dir.path() + "small";
  // Declared after `dir` and before `store`, so on leaving the store closes first and the folder
  // goes last.
  const kav::SmallFilesystem filesystem(small, "512k");
  if (!filesystem.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
  const std::string path = small + "/bank.db";
  Outcome outcome;
  auto store = Open(&outcome, path);
  ASSERT_NE(store, nullptr) << outcome.message;
  TakeSeat(*store);
  ASSERT_EQ(WriteOne(*store, 1100), Answer::kDone) << store->Fault();

  const std::string filler = small + "/filler";
  kav::SmallFilesystem::Fill(filler);
  // Each write needs room for its pages in the log: the first that has none fails as a store
  // to try again later, and writes nothing.
  Answer full = Answer::kDone;
  int32_t written = 1100;
  // Some writes may still fit after the filling, so `written` follows the last accepted balance:
  // if 1201 is accepted and 1202 fails, the file must hold 1201.
  for (int32_t balance = 1200; balance < 1200 + 200; ++balance) {
    full = WriteOne(*store, balance);
    if (full != Answer::kDone) break;
    written = balance;
  }
  ASSERT_EQ(full, Answer::kDown) << "every write fitted on the full filesystem";
  EXPECT_NE(store->Fault().find("full"), std::string::npos) << store->Fault();
  EXPECT_EQ(RawConnection(path).Text("SELECT balance FROM accounts"), std::to_string(written));

  std::filesystem::remove(filler);
  // The store that failed is used again without reopening; the second opening below then shows
  // that 2500 outlived the close.
  EXPECT_EQ(WriteOne(*store, 2500), Answer::kDone) << store->Fault();
  EXPECT_EQ(RawConnection(path).Text("SELECT balance FROM accounts"), "2500");
  store.reset();
  auto again = Open(&outcome, path);
  ASSERT_NE(again, nullptr) << outcome.message;
  EXPECT_EQ(RawConnection(path).Text("SELECT balance FROM accounts"), "2500");
}
#endif

}  // namespace
}  // namespace bank
