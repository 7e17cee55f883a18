#include "bank/sqlite_store.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/dir_entry.h"

namespace bank {
namespace {

// The same number stands as a literal in kSchema and in the header write of OpenSqliteStore, so
// the three change together.
constexpr int kSchemaVersion = 1;

// Run as one string inside the opening transaction, so the tables and their version number land
// together or not at all. The index serves ReleaseAll and Renew, which look up seats by owner
// alone.
constexpr const char* kSchema =
    "CREATE TABLE accounts ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " handle TEXT NOT NULL,"
    " balance INTEGER NOT NULL,"
    " opened INTEGER NOT NULL,"
    " changed INTEGER NOT NULL);"
    "CREATE TABLE seats ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " owner TEXT NOT NULL,"
    " renewed INTEGER NOT NULL);"
    "CREATE INDEX seats_by_owner ON seats(owner);"
    "PRAGMA user_version = 1;";

// The Unix time as SQLite's own clock tells it.
#define VELDRA_NOW "CAST(strftime('%s','now') AS INTEGER)"

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY. A code without a case here, such as a constraint failure, comes out as
// kUnavailable.
Status StatusOf(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::kOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::kBusy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_ERROR:
      return Status::kBad;
    default:  // full, read-only, I/O error, cannot open, permission, ...
      return Status::kUnavailable;
  }
}

// One prepared statement, reset after each use.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  int Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  }
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  // One step; SQLITE_ROW or SQLITE_DONE when it went well.
  int Step() { return sqlite3_step(statement_); }
  int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  // The column as a balance: false when it is not an integer the table can hold (a text, a
  // real, a number out of range), with the value as text in *shown.
  bool Balance(int column, int32_t* balance, std::string* shown) {
    const int64_t value = sqlite3_column_int64(statement_, column);
    if (sqlite3_column_type(statement_, column) == SQLITE_INTEGER && value >= INT32_MIN &&
        value <= INT32_MAX) {
      *balance = static_cast<int32_t>(value);
      return true;
    }
    *shown = TextAt(column);
    return false;
  }
  std::string TextAt(int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return std::string(bytes == nullptr ? "" : bytes,
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement at the end of a scope.
class Used {
 public:
  explicit Used(Statement& statement) : statement_(statement) {}
  ~Used() { statement_.Reset(); }
  Used(const Used&) = delete;
  Used& operator=(const Used&) = delete;

 private:
  Statement& statement_;
};

class SqliteStore final : public AccountStore {
 public:
  using Answer = table::AccountBook::Answer;
  using Entry = table::AccountBook::Entry;

  // `identity`: the file that was opened, as its name led to it then; empty when it cannot be
  // looked at by name.
  SqliteStore(sqlite3* db, StoreOptions options, std::optional<platform::FileIdentity> identity)
      : db_(db),
        options_(std::move(options)),
        shown_(WithoutPasswords(options_.location)),
        identity_(identity) {}
  // The connection closes once the statements, destroyed after this body, are finalised.
  ~SqliteStore() override { sqlite3_close_v2(db_); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Needs the tables to exist, since SQLite resolves their names while compiling. It stops at the
  // first statement that fails.
  Outcome Prepare() {
    struct {
      Statement* statement;
      const char* sql;
    } const all[] = {
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
        {&seat_of_, "SELECT owner, renewed > " VELDRA_NOW " - ?2 FROM seats WHERE key = ?1"},
        {&open_account_,
         "INSERT OR IGNORE INTO accounts (key, handle, balance, opened, changed)"
         " VALUES (?1, ?2, ?3, " VELDRA_NOW ", " VELDRA_NOW ")"},
        {&take_seat_, "INSERT INTO seats (key, owner, renewed) VALUES (?1, ?2, " VELDRA_NOW ")"
                      " ON CONFLICT (key) DO UPDATE SET owner = excluded.owner,"
                      " renewed = excluded.renewed"},
        {&balance_of_, "SELECT balance FROM accounts WHERE key = ?1"},
        {&write_,
         "UPDATE accounts SET balance = ?3, changed = " VELDRA_NOW " WHERE key = ?1 AND EXISTS"
         " (SELECT 1 FROM seats WHERE seats.key = ?1 AND seats.owner = ?2)"},
        {&release_, "DELETE FROM seats WHERE key = ?1 AND owner = ?2"},
        {&release_all_, "DELETE FROM seats WHERE owner = ?1"},
        {&renew_, "UPDATE seats SET renewed = " VELDRA_NOW " WHERE owner = ?1"},
        {&richest_, "SELECT handle, balance FROM accounts ORDER BY balance DESC, key LIMIT ?1"},
    };
    for (const auto& [statement, sql] : all) {
      if (const int code = statement->Prepare(db_, sql); code != SQLITE_OK) return Fault(code);
    }
    return Outcome::Ok();
  }

  Answer Take(const table::Text& handle, int32_t starting, int32_t* balance) override {
    const std::string key = AccountKey(handle.view());
    std::optional<std::string> bad_balance;
    bool seated = false;
    int32_t read = 0;
    const Outcome outcome = InTransaction([&]() -> int {
      bad_balance.reset();
      seated = false;
      {
        Used used(seat_of_);
        seat_of_.Bind(1, key);
        seat_of_.Bind(2, static_cast<int64_t>(options_.lease.count()));
        const int code = seat_of_.Step();
        if (code == SQLITE_ROW) {
          const bool held = seat_of_.Integer(1) != 0;
          if (held && seat_of_.TextAt(0) != options_.owner) return SQLITE_DONE;  // another's
        } else if (code != SQLITE_DONE) {
          return code;
        }
      }
      {
        Used used(open_account_);
        open_account_.Bind(1, key);
        open_account_.Bind(2, handle.view());
        open_account_.Bind(3, int64_t{starting});
        if (const int code = open_account_.Step(); code != SQLITE_DONE) return code;
      }
      {
        Used used(take_seat_);
        take_seat_.Bind(1, key);
        take_seat_.Bind(2, options_.owner);
        if (const int code = take_seat_.Step(); code != SQLITE_DONE) return code;
      }
      Used used(balance_of_);
      balance_of_.Bind(1, key);
      const int code = balance_of_.Step();
      if (code != SQLITE_ROW) return code == SQLITE_DONE ? SQLITE_CORRUPT : code;
      if (std::string shown; !balance_of_.Balance(0, &read, &shown)) {
        bad_balance = shown;
        return SQLITE_MISMATCH;  // rolled back: the seat is not taken
      }
      seated = true;
      return SQLITE_DONE;
    });
    if (bad_balance) {
      fault_ = BadAccount(handle.view(), *bad_balance).message;
      return Answer::kUnusable;
    }
    if (const Answer answer = From(outcome); answer != Answer::kDone) return answer;
    if (!seated) return Answer::kHeld;
    *balance = read;
    return Answer::kDone;
  }

  Answer Write(std::span<const Entry> entries, std::vector<table::Text>* lost) override {
    std::vector<table::Text> skipped;
    const Outcome outcome = InTransaction([&]() -> int {
      skipped.clear();
      for (const Entry& entry : entries) {
        Used used(write_);
        write_.Bind(1, AccountKey(entry.handle.view()));
        write_.Bind(2, options_.owner);
        write_.Bind(3, int64_t{entry.balance});
        if (const int code = write_.Step(); code != SQLITE_DONE) return code;
        if (sqlite3_changes(db_) == 0) skipped.push_back(entry.handle);
      }
      return SQLITE_DONE;
    });
    const Answer answer = From(outcome);
    if (answer == Answer::kDone) lost->insert(lost->end(), skipped.begin(), skipped.end());
    return answer;
  }

  Answer Free(const table::Text& handle) override {
    return From(InTransaction([&]() -> int {
      Used used(release_);
      release_.Bind(1, AccountKey(handle.view()));
      release_.Bind(2, options_.owner);
      return release_.Step();
    }));
  }

  Answer FreeAll() override { return From(ForOwner(release_all_)); }
  Answer Renew() override { return From(ForOwner(renew_)); }

  std::string location() const override { return shown_; }
  std::string Fault() const override { return fault_; }

  Answer Richest(size_t count, std::vector<Entry>* entries) override {
    if (const Outcome moved = StillUnderItsName(); !moved.ok()) return From(moved);
    std::vector<Entry> found;
    Used used(richest_);
    richest_.Bind(1, static_cast<int64_t>(count));
    int code;
    while ((code = richest_.Step()) == SQLITE_ROW) {
      int32_t balance = 0;
      if (std::string shown; richest_.Balance(1, &balance, &shown))
        found.push_back({table::Text(richest_.TextAt(0)), balance});
    }
    if (code != SQLITE_DONE) return From(Fault(code));
    entries->insert(entries->end(), found.begin(), found.end());
    return Answer::kDone;
  }

 private:
  // kDone, or kDown with the fault kept for Fault().
  Answer From(const Outcome& outcome) {
    if (outcome.ok()) return Answer::kDone;
    fault_ = outcome.message;
    return Answer::kDown;
  }

  Outcome ForOwner(Statement& statement) {
    return InTransaction([&]() -> int {
      Used used(statement);
      statement.Bind(1, options_.owner);
      return statement.Step();
    });
  }

  // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolls back when the body or the commit
  // fails. `body` returns SQLITE_DONE when it went well, else the failing code.
  template <typename Body>
  Outcome InTransaction(Body body) {
    if (const Outcome moved = StillUnderItsName(); !moved.ok()) return moved;
    {
      // BEGIN IMMEDIATE takes the write lock at once, so the wait for other dealers happens here,
      // before the body has read anything that could go stale.
      Used used(begin_);
      if (const int code = begin_.Step(); code != SQLITE_DONE) return Fault(code);
    }
    int code = body();
    if (code == SQLITE_DONE || code == SQLITE_ROW) {
      Used used(commit_);
      code = commit_.Step();
      if (code == SQLITE_DONE) return Outcome::Ok();
    }
    // Built before the rollback, which would replace the text that sqlite3_errmsg gives.
    const Outcome fault = Fault(code);
    // After some errors, a full disk among them, SQLite may have rolled back by itself; autocommit
    // is then on again and a ROLLBACK would fail.
    if (sqlite3_get_autocommit(db_) == 0) {
      Used used(rollback_);
      rollback_.Step();
    }
    return fault;
  }

  // A file removed or replaced under the bank's name would take every later write where nobody
  // reads it (an unlinked file is lost at the end), so the store stops there: the operator puts
  // the file he wants under the name and starts the dealer again.
  Outcome StillUnderItsName() const {
    if (!identity_ || platform::IdentityOf(options_.location) == identity_) return Outcome::Ok();
    return {Status::kUnavailable,
            "the bank " + shown_ +
                " was removed or replaced while the dealer ran; the dealer must be started again"
                " to use the file now under that name"};
  }

  Outcome Fault(int code) const {
    return {StatusOf(code), "the bank " + shown_ + ": " + sqlite3_errmsg(db_)};
  }

  sqlite3* db_;
  StoreOptions options_;
  std::string shown_;  // the location as lines show it
  std::optional<platform::FileIdentity> identity_;
  std::string fault_;  // what went wrong last
  Statement begin_, commit_, rollback_, seat_of_, open_account_, take_seat_, balance_of_, write_,
      release_, release_all_, renew_, richest_;
};

// Runs `sql` (no rows wanted); SQLITE_OK when it went well.
int Run(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row of `sql`, as an integer; SQLITE_OK when there was one.
int IntegerOf(sqlite3* db, const char* sql, int64_t* value) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      *value = sqlite3_column_int64(statement, 0);
      code = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return code;
}

// Makes an opened file ready for use: WAL mode, and the schema (made in the same transaction
// that proves the file writable). SQLITE_OK when ready; SQLITE_OK with *refusal set when the
// file is no bank of ours, which is left alone; otherwise the failing code.
int MakeReady(sqlite3* db, std::string* refusal) {
  int code;
  // The first read of the file tells whether it is a database at all.
  int64_t version = 0;
  if ((code = IntegerOf(db, "PRAGMA user_version", &version)) != SQLITE_OK) return code;
  if ((code = Run(db, "PRAGMA journal_mode = WAL")) != SQLITE_OK) return code;
  int64_t wal = 0;
  if ((code = IntegerOf(db, "SELECT journal_mode = 'wal' FROM pragma_journal_mode", &wal)) !=
      SQLITE_OK) {
    return code;
  }
  if (wal == 0) {
    *refusal = "cannot be put in WAL mode";
    return SQLITE_OK;
  }
  if ((code = Run(db, "PRAGMA synchronous = FULL")) != SQLITE_OK) return code;

  if ((code = Run(db, "BEGIN IMMEDIATE")) != SQLITE_OK) return code;
  if ((code = IntegerOf(db, "PRAGMA user_version", &version)) != SQLITE_OK) return code;
  int64_t tables = 0;
  if ((code = IntegerOf(db, "SELECT count(*) FROM sqlite_schema", &tables)) != SQLITE_OK) {
    return code;
  }
  if (version == 0 && tables == 0) {
    if ((code = Run(db, kSchema)) != SQLITE_OK) return code;
  } else if (version == 0) {
    *refusal = "holds other tables than a VELDRA bank's";
    return SQLITE_OK;
  } else if (version != kSchemaVersion) {
    *refusal = "is a bank of version " + std::to_string(version) + ", not " +
               std::to_string(kSchemaVersion);
    return SQLITE_OK;
  }
  // A write of the file's header, so that a disk that cannot take it is found now.
  if ((code = Run(db, "PRAGMA user_version = 1")) != SQLITE_OK) return code;
  return Run(db, "COMMIT");
}

}  // namespace

std::unique_ptr<AccountStore> OpenSqliteStore(const StoreOptions& options, Outcome* outcome) {
  const std::string where = "the bank " + WithoutPasswords(options.location) + ": ";
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(options.location.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](int failed, const std::string& what) {
    *outcome = {failed == SQLITE_OK ? Status::kBad : StatusOf(failed),
                where + (what.empty() ? std::string(db != nullptr ? sqlite3_errmsg(db)
                                                                  : sqlite3_errstr(failed))
                                      : what)};
    sqlite3_close_v2(db);
    return nullptr;
  };
  if (code != SQLITE_OK) return fail(code, "");
  sqlite3_extended_result_codes(db, 1);
  // SQLite opens a file it may not write read-only, without a word.
  if (sqlite3_db_readonly(db, "main") == 1) return fail(SQLITE_READONLY, "is read-only");
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_bound.count()));

  // Another dealer making the same new file ready at the same moment can hold a lock that
  // SQLite does not wait for (changing the journal mode, a read that must become a write):
  // then it is all tried again, until the busy bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + options.busy_bound;
  std::string refusal;
  while ((code = MakeReady(db, &refusal)) != SQLITE_OK && StatusOf(code) == Status::kBusy &&
         std::chrono::steady_clock::now() < deadline) {
    if (sqlite3_get_autocommit(db) == 0) Run(db, "ROLLBACK");
    sqlite3_sleep(10);
  }
  if (code != SQLITE_OK || !refusal.empty()) return fail(code, refusal);

  auto store = std::make_unique<SqliteStore>(db, options, platform::IdentityOf(options.location));
  if (const Outcome prepared = store->Prepare(); !prepared.ok()) {
    *outcome = prepared;
    return nullptr;
  }
  *outcome = Outcome::Ok();
  return store;
}

}  // namespace bank
