// The PostgreSQL bank on a real server that the test binary starts for itself: the conformance
// suite, the databases it refuses, a server that goes away, stops answering or holds a lock, and
// dealers racing for one handle.
#include "bank/postgres_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "bank/account_store_conformance.h"
#include "host_files.h"
#include "support/postgres_server.h"
#include "support/test_game.h"
#include "table/play.h"

namespace bank {
namespace {

using std::chrono::milliseconds;
using Answer = table::AccountBook::Answer;
using Entry = table::AccountBook::Entry;

// Takes `handle`'s seat (opening his account at `starting`), or fails the test.
void TakeSeat(AccountStore& store, const char* handle, int32_t starting = 1000) {
  int32_t balance = 0;
  ASSERT_EQ(store.Take(handle, starting, &balance), Answer::kDone) << store.Fault();
}
// Writes `entries`, all of whose seats the store holds.
Answer WriteAll(AccountStore& store, std::vector<Entry> entries) {
  std::vector<table::Text> lost;
  const Answer answer = store.Write(entries, &lost);
  EXPECT_TRUE(lost.empty());
  return answer;
}

// One server for every test of the binary; its databases go with it.
pgtest::PostgresServer& Server() {
  static pgtest::PostgresServer server(/*durable=*/false, /*tcp=*/true);
  return server;
}

// A fresh database on the shared server.
std::string NewDatabase() {
  static int made = 0;
  const std::string name = "bank" + std::to_string(++made);
  EXPECT_TRUE(Server().CreateDatabase(name)) << Server().error();
  return name;
}

// Another program's session on the bank's database.
class RawSession {
 public:
  explicit RawSession(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~RawSession() { PQfinish(conn_); }
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;
  // Runs `sql`; the first value of the first row ("" if none).
  std::string Run(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(conn_);
    std::string value;
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
    return value;
  }

 private:
  PGconn* conn_;
};

class PostgresDatabase final : public testing::Database {
 public:
  PostgresDatabase() : name_(NewDatabase()) {}
  std::unique_ptr<table::AccountBook> Open(StoreOptions options) override {
    options.location = Server().Url(name_);
    Outcome outcome;
    auto store = OpenPostgresStore(options, &outcome);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    return store;
  }
  // The column made text, so that it takes any value another program may put there.
  void SetRawBalance(const std::string& key, const std::string& value) override {
    RawSession raw(Server().Url(name_));
    raw.Run("ALTER TABLE accounts ALTER COLUMN balance TYPE text");
    raw.Run("UPDATE accounts SET balance = (" + value + ")::text WHERE key = '" + key + "'");
  }
  std::string RawBalance(const std::string& key) override {
    return RawSession(Server().Url(name_))
        .Run("SELECT balance FROM accounts WHERE key = '" + key + "'");
  }

 private:
  std::string name_;
};

using testing::AccountStoreConformance;
INSTANTIATE_TEST_SUITE_P(Postgres, AccountStoreConformance,
                         ::testing::Values(testing::Backend{
                             "Postgres",
                             []() -> std::unique_ptr<testing::Database> {
                               if (!Server().started()) {
                                 ADD_FAILURE() << "no PostgreSQL server: " << Server().error();
                                 return nullptr;
                               }
                               return std::make_unique<PostgresDatabase>();
                             }}),
                         testing::BackendName);

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PGTEST_REQUIRE_SERVER(Server());
    database_ = NewDatabase();
  }

  std::string Url() const { return tcp_ ? Server().TcpUrl(database_) : Server().Url(database_); }
  std::unique_ptr<AccountStore> Open(Outcome* outcome, const std::string& url = "",
                                     std::chrono::seconds lease = std::chrono::hours(1),
                                     const std::string& owner = "dealer-a") {
    StoreOptions options;
    options.location = url.empty() ? Url() : url;
    options.owner = owner;
    options.busy_bound = milliseconds(200);
    options.lease = lease;
    return OpenPostgresStore(options, outcome);
  }
  std::unique_ptr<AccountStore> OpenOk(std::chrono::seconds lease = std::chrono::hours(1),
                                       const std::string& owner = "dealer-a") {
    Outcome outcome;
    auto store = Open(&outcome, "", lease, owner);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    return store;
  }
  std::string Value(const std::string& sql) { return RawSession(Url()).Run(sql); }

  std::string database_;
  bool tcp_ = false;  // the store reaches the server over TCP, not its Unix socket
};

// Over the Unix socket and over TCP.
class PostgresStoreConnectionTest : public PostgresStoreTest,
                                    public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    tcp_ = GetParam();
    PostgresStoreTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(SocketOrTcp, PostgresStoreConnectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Tcp" : "Socket");
                         });

TEST_F(PostgresStoreTest, AnEmptyDatabaseIsGivenTheSqliteBanksTables) {
  ASSERT_NE(OpenOk(), nullptr);
  EXPECT_EQ(Value("SELECT string_agg(table_name || '.' || column_name || ':' || data_type, ' '"
                  " ORDER BY table_name, ordinal_position) FROM information_schema.columns"
                  " WHERE table_schema = 'public'"),
            "accounts.key:text accounts.handle:text accounts.balance:integer"
            " accounts.opened:bigint accounts.changed:bigint"
            " seats.key:text seats.owner:text seats.renewed:bigint");
  EXPECT_EQ(Value("SELECT obj_description('accounts'::regclass, 'pg_class')"),
            "VELDRA bank, version 1");
  // A second dealer on the same database finds the bank and changes nothing.
  ASSERT_NE(OpenOk(), nullptr);
}

TEST_F(PostgresStoreTest, ADatabaseThatIsNoBankOfOursIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    const char* sql;
    Status status;
    const char* said;
  };
  const std::vector<Case> cases{
      {"another program's table", "CREATE TABLE accounts (id int)", Status::kBad,
       "not a VELDRA bank's"},
      {"half a bank", "CREATE TABLE seats (key text)", Status::kBad, "not a VELDRA bank's"},
      {"another version",
       "CREATE TABLE accounts (k text); CREATE TABLE seats (k text);"
       " COMMENT ON TABLE accounts IS 'VELDRA bank, version 9'",
       Status::kBad, "version 9"},
      {"a read-only database", "ALTER DATABASE {} SET default_transaction_read_only = on",
       Status::kUnavailable, "read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = NewDatabase();
    std::string sql = c.sql;
    if (const size_t name = sql.find("{}"); name != std::string::npos)
      sql.replace(name, 2, database_);
    Value(sql);
    const std::string tables = Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    Outcome outcome;
    EXPECT_EQ(Open(&outcome), nullptr);
    EXPECT_EQ(outcome.status, c.status) << outcome.message;
    EXPECT_NE(outcome.message.find("the bank " + Url()), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find(c.said), std::string::npos) << outcome.message;
    EXPECT_EQ(Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), tables);
  }
}

TEST_F(PostgresStoreTest, AnEncodingThatCannotHoldEveryHandleIsRefused) {
  ASSERT_TRUE(
      Server().Query("postgres", "CREATE DATABASE japanese ENCODING 'EUC_JP' TEMPLATE template0"))
      << Server().error();
  Outcome outcome;
  EXPECT_EQ(Open(&outcome, Server().Url("japanese")), nullptr);
  EXPECT_EQ(outcome.status, Status::kBad);
  EXPECT_NE(outcome.message.find("EUC_JP"), std::string::npos) << outcome.message;
}

TEST_F(PostgresStoreTest, NoServerNoDatabaseNoRightToWriteAreUnavailableAndNoPasswordIsShown) {
  kav::TempDir empty;  // a socket folder with no server in it
  Value("CREATE ROLE reader LOGIN PASSWORD 'sesame'");
  ASSERT_NE(OpenOk(), nullptr);
  Value("GRANT SELECT ON accounts, seats TO reader");
  const std::string server = Server().folder() + "&port=" + std::to_string(Server().port());
  const struct {
    std::string what, url, said;
  } cases[] = {
      {"no server", "postgresql://veldra:sesame@/bank?host=" + empty.path(), "cannot connect"},
      {"no server on the port", "postgresql://veldra:sesame@127.0.0.1:1/bank",
       "the bank postgresql://veldra@127.0.0.1:1/bank: cannot connect"},
      {"no such database", "postgresql://veldra:sesame@/nowhere?host=" + server,
       "\"nowhere\" does not exist"},
      {"a role that may only read", "postgresql://reader:sesame@/" + database_ + "?host=" + server,
       "may not write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome;
    EXPECT_EQ(Open(&outcome, c.url), nullptr);
    EXPECT_EQ(outcome.status, Status::kUnavailable) << outcome.message;
    EXPECT_NE(outcome.message.find(c.said), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.rfind("the bank postgresql://", 0), 0u) << outcome.message;
    EXPECT_EQ(outcome.message.find("sesame"), std::string::npos) << outcome.message;
  }
  Outcome outcome;
  EXPECT_EQ(Open(&outcome, "postgresql://[::1"), nullptr);
  EXPECT_EQ(outcome.status, Status::kBad) << outcome.message;
}

TEST_P(PostgresStoreConnectionTest,
       AServerThatGoesAwayIsUnavailableAndTheStoreConnectsAgainWhenItIsBack) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  TakeSeat(*store, "Bob");
  ASSERT_EQ(WriteAll(*store, {{"Bob", 1100}}), Answer::kDone) << store->Fault();
  // Restarted between two uses, the server breaks the connection: the store connects again at
  // once, and the use goes through.
  ASSERT_TRUE(Server().Stop()) << Server().Log();
  ASSERT_TRUE(Server().Start()) << Server().Log();
  EXPECT_EQ(WriteAll(*store, {{"Bob", 1100}}), Answer::kDone) << store->Fault();

  ASSERT_TRUE(Server().Stop()) << Server().Log();
  EXPECT_EQ(WriteAll(*store, {{"Bob", 1090}}), Answer::kDown);
  EXPECT_NE(store->Fault().find("the bank " + Url()), std::string::npos) << store->Fault();
  EXPECT_EQ(store->Renew(), Answer::kDown) << "and so on, while it is away";

  ASSERT_TRUE(Server().Start()) << Server().Log();
  EXPECT_EQ(WriteAll(*store, {{"Bob", 1090}}), Answer::kDone) << store->Fault();
  EXPECT_EQ(Value("SELECT balance FROM accounts WHERE key = 'bob'"), "1090");
}

TEST_P(PostgresStoreConnectionTest, AServerThatStopsAnsweringIsUnavailableAfterTheBound) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  TakeSeat(*store, "Bob");
  // The server process of the store's connection, frozen: it neither answers nor hangs up.
  const std::string pid =
      Value("SELECT pid FROM pg_stat_activity WHERE application_name = 'veldra' AND datname = '" +
            database_ + "'");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  const Answer frozen = WriteAll(*store, {{"Bob", 1100}});
  ::kill(std::stoi(pid), SIGCONT);
  EXPECT_EQ(frozen, Answer::kDown);
  EXPECT_NE(store->Fault().find("did not answer"), std::string::npos) << store->Fault();

  ASSERT_EQ(WriteAll(*store, {{"Bob", 1100}}), Answer::kDone) << "on a new connection";
  EXPECT_EQ(Value("SELECT balance FROM accounts WHERE key = 'bob'"), "1100");
}

// A whole server frozen (its postmaster and the store's server process stopped): a write on the
// connection it had, then one that must connect anew, each gives up within the busy bound.
TEST_P(PostgresStoreConnectionTest, AFrozenServerHoldsNoCallLongerThanTheBusyBound) {
  StoreOptions options;
  options.location = Url();
  options.owner = "dealer-a";
  options.busy_bound = std::chrono::seconds(2);
  Outcome outcome;
  auto store = OpenPostgresStore(options, &outcome);
  ASSERT_NE(store, nullptr) << outcome.message;
  TakeSeat(*store, "Bob");
  const std::string backend =
      Value("SELECT pid FROM pg_stat_activity WHERE application_name = 'veldra' AND datname = '" +
            database_ + "'");
  std::ifstream pid_file(Server().folder() + "/data/postmaster.pid");
  int postmaster = 0;
  pid_file >> postmaster;
  ASSERT_GT(postmaster, 0);
  ASSERT_FALSE(backend.empty());
  struct Frozen {
    std::vector<int> pids;
    ~Frozen() {
      for (int pid : pids) ::kill(pid, SIGCONT);
    }
  } frozen{{postmaster, std::stoi(backend)}};
  for (int pid : frozen.pids) ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  for (const char* call : {"on its connection", "connecting anew"}) {
    const auto start = std::chrono::steady_clock::now();
    const Answer late = WriteAll(*store, {{"Bob", 1100}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(late, Answer::kDown) << call << ": " << store->Fault();
    // 2 s and what the machine adds to it; a call that waits on the server past its bound
    // takes 5 s or more.
    EXPECT_LT(took, std::chrono::seconds(4)) << call;
  }
  for (int pid : frozen.pids) ::kill(pid, SIGCONT);
  frozen.pids.clear();
  EXPECT_EQ(WriteAll(*store, {{"Bob", 1100}}), Answer::kDone) << store->Fault();
  EXPECT_EQ(Value("SELECT balance FROM accounts WHERE key = 'bob'"), "1100");
}

TEST_F(PostgresStoreTest, ALockHeldPastTheBoundIsBusyAndChangesNothing) {
  auto store = OpenOk();
  ASSERT_NE(store, nullptr);
  TakeSeat(*store, "Bob");
  TakeSeat(*store, "Ann");
  {
    RawSession other(Url());
    other.Run("BEGIN");
    other.Run("SELECT * FROM accounts WHERE key = 'bob' FOR UPDATE");
    const std::vector<Entry> settled{{"Ann", 1500}, {"Bob", 500}};
    EXPECT_EQ(WriteAll(*store, settled), Answer::kDown);
    EXPECT_NE(store->Fault().find("lock timeout"), std::string::npos) << store->Fault();
    other.Run("ROLLBACK");
    EXPECT_EQ(Value("SELECT string_agg(balance::text, ',' ORDER BY key) FROM accounts"),
              "1000,1000")
        << "none of the settlement's balances";
    EXPECT_EQ(WriteAll(*store, settled), Answer::kDone) << store->Fault();
  }
  EXPECT_EQ(Value("SELECT string_agg(balance::text, ',' ORDER BY key) FROM accounts"), "1500,500");
}

// The table's keeper over the bank while another session holds the accounts table locked: what
// a player was told before he left is written once the lock is gone, and found when he is back.
class PostgresBookTest : public table::testing::GameTest {
 protected:
  void SetUp() override {
    PGTEST_REQUIRE_SERVER(Server());
    url_ = Server().Url(NewDatabase());
    StoreOptions options;
    options.location = url_;
    options.owner = "dealer-a";
    options.busy_bound = milliseconds(200);
    Outcome outcome;
    store_ = OpenPostgresStore(options, &outcome);
    ASSERT_NE(store_, nullptr) << outcome.message;
    keeper_ = std::make_unique<table::BookKeeper>(*store_);
    game().keeper = keeper_.get();
  }
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) keeper_->Tick(game());
  }

  std::string url_;
  std::unique_ptr<AccountStore> store_;
  std::unique_ptr<table::BookKeeper> keeper_;
};

TEST_F(PostgresBookTest, WhatAPlayerWasToldWhileTheAccountsWereLockedIsWrittenOnceTheyAreNot) {
  Seat(3, "Bob");
  keeper_->See(game(), 3);
  RawSession other(url_);
  other.Run("BEGIN");
  other.Run("LOCK TABLE accounts IN EXCLUSIVE MODE");
  table::ChangeBalance(state(), 3, -10);  // told 990
  keeper_->Flush(game());
  ASSERT_TRUE(keeper_->down());
  keeper_->Left(game(), 3);
  ConsoleLines();
  Seconds(2 * table::kBookRetrySeconds);
  EXPECT_TRUE(keeper_->down()) << "the seats can be renewed, the accounts cannot be written";
  EXPECT_TRUE(ConsoleLines().empty());

  other.Run("COMMIT");
  Seconds(table::kBookRetrySeconds);
  EXPECT_FALSE(keeper_->down());
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"The bank is back; what waited for it is written now."}));
  EXPECT_EQ(RawSession(url_).Run("SELECT balance FROM accounts WHERE key = 'bob'"), "990");
  User(4, "Bob");
  keeper_->See(game(), 4);
  EXPECT_EQ(state().seats[4].balance, 990);
}

// Two dealers on one database, each taking the seat of one handle from the other as soon as it
// can (no lease) and adding 1 to the balance it read: every write that the bank took must be
// in the final balance, and none counted twice, however their transactions interleave.
TEST_F(PostgresStoreTest, DealersRacingForOneHandleNeverCountAWriteTwiceOrLoseOne) {
  constexpr int kRounds = 300;
  auto first = OpenOk(std::chrono::seconds(0), "dealer-0");
  ASSERT_NE(first, nullptr);
  TakeSeat(*first, "Bob", 0);
  std::atomic<int> taken{0};
  std::atomic<int> faults{0};
  auto dealer = [&](int number) {
    auto store = OpenOk(std::chrono::seconds(0), "dealer-" + std::to_string(number));
    if (store == nullptr) return;
    for (int round = 0; round < kRounds; ++round) {
      int32_t balance = 0;
      const Answer took = store->Take("Bob", 0, &balance);
      if (took == Answer::kHeld) continue;
      if (took != Answer::kDone) {
        ++faults;
        continue;
      }
      std::vector<table::Text> not_seated;
      const Entry plus_one[] = {{"Bob", balance + 1}};
      if (store->Write(plus_one, &not_seated) != Answer::kDone) {
        ++faults;
        continue;
      }
      if (not_seated.empty()) ++taken;
    }
  };
  std::thread a(dealer, 1);
  std::thread b(dealer, 2);
  a.join();
  b.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(Value("SELECT balance FROM accounts WHERE key = 'bob'"), std::to_string(taken.load()));
}

}  // namespace
}  // namespace bank
