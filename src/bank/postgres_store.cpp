#include "bank/postgres_store.h"

#include <string>
#include <utility>

#include "bank/postgres_connection.h"

namespace bank {
namespace {

// The comment on the table accounts that marks a bank of ours and its schema's version.
#define VELDRA_VERSION_MARK "VELDRA bank, version 1"
constexpr const char* kVersionMark = VELDRA_VERSION_MARK;

// The Unix time by the server's clock (the start of the transaction).
#define VELDRA_NOW "floor(extract(epoch FROM now()))::bigint"

constexpr const char* kSchema[] = {
    "CREATE TABLE accounts ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " handle TEXT NOT NULL,"
    " balance INTEGER NOT NULL,"
    " opened BIGINT NOT NULL,"
    " changed BIGINT NOT NULL)",
    "CREATE TABLE seats ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " owner TEXT NOT NULL,"
    " renewed BIGINT NOT NULL)",
    "CREATE INDEX seats_by_owner ON seats(owner)",
    "COMMENT ON TABLE accounts IS '" VELDRA_VERSION_MARK "'",
};

// Takes the seat for the owner ($2) when it is free, past the lease ($3 seconds), or his
// already; a row comes back when he holds it now. The conflicting row is locked and checked as
// it stands after any transaction that held it.
constexpr const char* kTakeSeat =
    "INSERT INTO seats AS s (key, owner, renewed) VALUES ($1, $2, " VELDRA_NOW
    ") ON CONFLICT (key) DO UPDATE SET owner = excluded.owner, renewed = excluded.renewed"
    " WHERE s.owner = excluded.owner OR s.renewed <= " VELDRA_NOW " - $3::bigint RETURNING 1";
constexpr const char* kOpenAccount =
    "INSERT INTO accounts (key, handle, balance, opened, changed) VALUES ($1, $2, "
    "$3::integer, " VELDRA_NOW ", " VELDRA_NOW ") ON CONFLICT (key) DO NOTHING RETURNING 1";
constexpr const char* kBalanceOf = "SELECT balance FROM accounts WHERE key = $1";
// Writes the balance when the owner holds the seat, whose row it locks first: a claim by another
// owner waits for this transaction, and reads the balance it wrote.
constexpr const char* kWrite =
    "WITH seat AS (SELECT key FROM seats WHERE key = $1 AND owner = $2 FOR UPDATE)"
    " UPDATE accounts SET balance = $3::integer, changed = " VELDRA_NOW
    " FROM seat WHERE accounts.key = seat.key RETURNING 1";
constexpr const char* kRelease = "DELETE FROM seats WHERE key = $1 AND owner = $2";
constexpr const char* kReleaseAll = "DELETE FROM seats WHERE owner = $1";
constexpr const char* kRenew = "UPDATE seats SET renewed = " VELDRA_NOW " WHERE owner = $1";
constexpr const char* kRichest =
    "SELECT handle, balance FROM accounts ORDER BY balance DESC, key COLLATE \"C\" LIMIT $1";

class PostgresStore final : public AccountStore {
 public:
  using Answer = table::AccountBook::Answer;
  using Entry = table::AccountBook::Entry;

  PostgresStore(const Libpq& pq, const StoreOptions& options, std::string public_url)
      : connection_(pq, options.location, options.busy_bound),
        owner_(options.owner),
        lease_(std::to_string(options.lease.count())),
        public_url_(std::move(public_url)),
        where_("the bank " + public_url_ + ": ") {}

  std::string location() const override { return public_url_; }

  // Connects, checks the database, and gives an empty one the schema: one transaction, under a
  // lock that keeps two dealers starting at once from both making it.
  Outcome Check() {
    return InTransaction([&]() -> Outcome {
      // The lock's key is a number of the bank's own, for the length of this transaction.
      if (Outcome locked =
              connection_.Run("SELECT pg_advisory_xact_lock($1::bigint)", {"1447840274"});
          !locked.ok())
        return locked;
      PgRows rows;
      if (Outcome read = connection_.Run(
              "SELECT pg_encoding_to_char(encoding), current_setting('transaction_read_only'),"
              " to_regclass('accounts') IS NOT NULL, to_regclass('seats') IS NOT NULL,"
              " coalesce(obj_description(to_regclass('accounts'), 'pg_class'), '')"
              " FROM pg_database WHERE datname = current_database()",
              {}, &rows);
          !read.ok())
        return read;
      if (rows.size() != 1) return {Status::kBad, "cannot read what the database is"};
      const std::string encoding = rows[0][0].value_or("");
      if (encoding != "UTF8" && encoding != "LATIN1" && encoding != "SQL_ASCII")
        return {Status::kBad, "the database's encoding is " + encoding +
                                  ", which cannot hold every handle (UTF8 can)"};
      if (rows[0][1] == "on") return {Status::kUnavailable, "the server is read-only"};
      const bool accounts = rows[0][2] == "t";
      const bool seats = rows[0][3] == "t";
      const std::string mark = rows[0][4].value_or("");
      if (!accounts && !seats) {
        for (const char* statement : kSchema) {
          if (Outcome made = connection_.Run(statement, {}); !made.ok()) return made;
        }
        return Outcome::Ok();
      }
      if (!accounts || !seats || !mark.starts_with("VELDRA bank, version "))
        return {Status::kBad, "holds tables named accounts or seats that are not a VELDRA bank's"};
      if (mark != kVersionMark) return {Status::kBad, "is a bank of another version: " + mark};
      // Each privilege alone: a list asks whether any one of them is held.
      if (Outcome may = connection_.Run(
              "SELECT bool_and(has_table_privilege(t, p)) FROM (VALUES ('accounts', 'SELECT'),"
              " ('accounts', 'INSERT'), ('accounts', 'UPDATE'), ('seats', 'SELECT'),"
              " ('seats', 'INSERT'), ('seats', 'UPDATE'), ('seats', 'DELETE')) AS needed (t, p)",
              {}, &rows);
          !may.ok())
        return may;
      if (rows.size() != 1 || rows[0][0] != "t")
        return {Status::kUnavailable, "the role may not write the bank's tables"};
      return Outcome::Ok();
    });
  }

  Answer Take(const table::Text& handle, int32_t starting, int32_t* balance) override {
    const std::string key = AccountKey(handle.view());
    bool seated = false;
    bool bad_balance = false;
    int32_t read = 0;
    const Outcome outcome = InTransaction([&]() -> Outcome {
      seated = false;
      bad_balance = false;
      PgRows rows;
      if (Outcome took = connection_.Run(kTakeSeat, {key, owner_, lease_}, &rows); !took.ok())
        return took;
      if (rows.empty()) return Outcome::Ok();  // another owner's seat: nothing changes
      if (Outcome opened =
              connection_.Run(kOpenAccount, {key, handle.view(), std::to_string(starting)}, &rows);
          !opened.ok())
        return opened;
      if (Outcome got = connection_.Run(kBalanceOf, {key}, &rows); !got.ok()) return got;
      if (rows.size() != 1 || !rows[0][0]) return {Status::kBad, "an account has no balance"};
      if (!ParseBalance(*rows[0][0], &read)) {
        bad_balance = true;
        return BadAccount(handle.view(), *rows[0][0]);
      }
      seated = true;
      return Outcome::Ok();
    });
    if (bad_balance && outcome.status == Status::kBadAccount) {
      fault_ = outcome.message;
      return Answer::kUnusable;
    }
    if (const Answer answer = From(outcome); answer != Answer::kDone) return answer;
    if (!seated) return Answer::kHeld;
    *balance = read;
    return Answer::kDone;
  }

  Answer Write(std::span<const Entry> entries, std::vector<table::Text>* lost) override {
    std::vector<table::Text> skipped;
    const Outcome outcome = InTransaction([&]() -> Outcome {
      skipped.clear();
      PgRows rows;
      for (const Entry& entry : entries) {
        if (Outcome written = connection_.Run(
                kWrite, {AccountKey(entry.handle.view()), owner_, std::to_string(entry.balance)},
                &rows);
            !written.ok())
          return written;
        if (rows.empty()) skipped.push_back(entry.handle);
      }
      return Outcome::Ok();
    });
    const Answer answer = From(outcome);
    if (answer == Answer::kDone) lost->insert(lost->end(), skipped.begin(), skipped.end());
    return answer;
  }

  // One statement each: a transaction of its own.
  Answer Free(const table::Text& handle) override {
    return From(Fault(Retrying([&] {
      return connection_.Run(kRelease, {AccountKey(handle.view()), owner_});
    })));
  }
  Answer FreeAll() override {
    return From(Fault(Retrying([&] { return connection_.Run(kReleaseAll, {owner_}); })));
  }
  Answer Renew() override {
    return From(Fault(Retrying([&] { return connection_.Run(kRenew, {owner_}); })));
  }

  Answer Richest(size_t count, std::vector<Entry>* entries) override {
    PgRows rows;
    if (Outcome read =
            Retrying([&] { return connection_.Run(kRichest, {std::to_string(count)}, &rows); });
        !read.ok())
      return From(Fault(read));
    std::vector<Entry> found;
    for (const auto& row : rows) {
      if (!row[0] || !row[1])
        return From({Status::kBad, where_ + "an account has no handle or balance"});
      int32_t balance = 0;
      if (ParseBalance(*row[1], &balance)) found.push_back({table::Text(*row[0]), balance});
    }
    entries->insert(entries->end(), found.begin(), found.end());
    return Answer::kDone;
  }

  std::string Fault() const override { return fault_; }

 private:
  // Runs `attempt` (one whole transaction) and, when it found the connection broken (the server
  // was restarted since the last use), once more on a new connection, the two within the busy
  // bound. Every operation may be run
  // twice: a claim takes the same seat again, a write sets the same balances again.
  template <typename Attempt>
  Outcome Retrying(Attempt attempt) {
    connection_.StartOperation();  // both attempts within the one bound
    const bool had_connection = connection_.connected();
    Outcome outcome = attempt();
    if (outcome.status == Status::kUnavailable && had_connection && !connection_.connected() &&
        connection_.broke())
      outcome = attempt();
    return outcome;
  }

  // Runs `body` between BEGIN and COMMIT; rolls back when the body fails.
  template <typename Body>
  Outcome InTransaction(Body body) {
    return Fault(Retrying([&]() -> Outcome {
      if (Outcome begun = connection_.Begin(); !begun.ok()) return begun;
      Outcome outcome = body();
      if (outcome.ok()) outcome = connection_.Commit();
      if (!outcome.ok()) connection_.Abandon();
      return outcome;
    }));
  }

  // kDone, or kDown with the fault kept for Fault().
  Answer From(const Outcome& outcome) {
    if (outcome.ok()) return Answer::kDone;
    fault_ = outcome.message;
    return Answer::kDown;
  }

  // The outcome with the database named, for the operator.
  Outcome Fault(Outcome outcome) const {
    if (!outcome.ok()) outcome.message = where_ + outcome.message;
    return outcome;
  }

  PostgresConnection connection_;
  std::string owner_;
  std::string lease_;  // seconds, as the statements take it
  std::string public_url_;
  std::string where_;
  std::string fault_;  // what went wrong last
};

}  // namespace

std::unique_ptr<AccountStore> OpenPostgresStore(const StoreOptions& options, Outcome* outcome) {
  std::string error;
  const Libpq* pq = LoadLibpq(&error);
  if (pq == nullptr) {
    *outcome = {Status::kUnavailable, "the bank is a PostgreSQL database, and " + error};
    return nullptr;
  }
  const std::string public_url = PublicUrl(*pq, options.location, &error);
  if (public_url.empty()) {
    *outcome = {Status::kBad, "the bank's URL cannot be read: " + error};
    return nullptr;
  }
  auto store = std::make_unique<PostgresStore>(*pq, options, public_url);
  *outcome = store->Check();
  if (!outcome->ok()) return nullptr;
  return store;
}

}  // namespace bank
