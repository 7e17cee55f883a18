// One connection to a PostgreSQL server through libpq, for the bank: every statement takes its
// values as parameters (no value is ever part of the SQL text), and nothing waits on the server
// longer than a bound. A connection that breaks, or a server that does not answer within the
// bound, is dropped and counts as unavailable; the next statement connects again.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/account_store.h"
#include "bank/libpq.h"

namespace bank {

// The rows of a result, each value as text (nullopt for NULL).
using PgRows = std::vector<std::vector<std::optional<std::string>>>;

// The URL without its password (and other settings but the user, host, port and database), to
// name the database in a message. "" when libpq cannot read it, with its reason in *error.
std::string PublicUrl(const Libpq& pq, const std::string& url, std::string* error);

class PostgresConnection {
 public:
  // `url`: a libpq connection URL ("postgresql://user@host/database?..."). `busy_bound`: how long
  // one operation of the store (StartOperation, then its connection and statements) may take in
  // all. The server's own bounds end a wait for another session's lock, or a statement that runs
  // long, well within it (kBusy); a server or network that does not answer by then costs the
  // connection (kUnavailable).
  PostgresConnection(const Libpq& pq, std::string url, std::chrono::milliseconds busy_bound);
  ~PostgresConnection();
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  // Starts the time of one operation: from now on, until the next StartOperation, connecting and
  // every statement share one deadline, busy_bound from now.
  void StartOperation();

  // Connects unless connected. kUnavailable with libpq's reason when the server cannot be
  // reached or refuses the connection.
  Outcome Connect();

  // Runs one statement with text `params` ($1, $2, ... in `sql`), connecting first if needed.
  // Rows, if any, go to *rows. A lost connection or a late answer: kUnavailable (the connection
  // is dropped). A lock not had within the busy bound, a statement cancelled at the server's
  // bound, a conflict with another transaction: kBusy. A full disk, a read-only server or
  // database: kUnavailable. Anything else the server refuses: kBad, with its message.
  Outcome Run(std::string_view sql, std::initializer_list<std::string_view> params,
              PgRows* rows = nullptr);

  // Runs BEGIN / COMMIT / ROLLBACK. A failed COMMIT leaves it unknown whether the transaction
  // took effect only when the connection was lost meanwhile.
  Outcome Begin() { return Run("BEGIN", {}); }
  Outcome Commit() { return Run("COMMIT", {}); }
  // Ends a transaction after a failure: ROLLBACK when the connection is still there.
  void Abandon();

  bool connected() const { return conn_ != nullptr; }
  // Whether the last connection that was dropped broke (the server closed it: a restart, an
  // administrator), rather than timing out or failing to connect. Such a loss is worth one new
  // connection at once.
  bool broke() const { return broke_; }
  // The server process that serves this connection (0 when not connected), for tests.
  int server_pid() const;

 private:
  void Drop();
  // Waits, within the answer bound, for the socket; false when the connection is to be dropped.
  bool Await(bool for_write);
  Outcome Lost(const std::string& what, bool broke = false);

  const Libpq& pq_;
  std::string url_;
  std::chrono::milliseconds busy_bound_;
  std::chrono::steady_clock::time_point deadline_;
  PGconn* conn_ = nullptr;
  bool broke_ = false;
};

}  // namespace bank
