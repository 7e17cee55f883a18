#include "bank/postgres_connection.h"

#include <memory>
#include <utility>

#include "platform/socket_wait.h"

namespace bank {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A result, cleared when it goes.
class Result {
 public:
  Result(const Libpq& pq, PGresult* result) : pq_(pq), result_(result) {}
  ~Result() {
    if (result_ != nullptr) pq_.PQclear(result_);
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }

 private:
  const Libpq& pq_;
  PGresult* result_;
};

// libpq's messages end in a newline; the operator reads them inside a line of ours.
std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The kind of fault a server's SQLSTATE names.
Status StatusOf(const char* sqlstate) {
  const std::string code = sqlstate != nullptr ? sqlstate : "";
  // A lock not had in time, a statement cancelled at its bound, a conflict with another
  // transaction.
  if (code == "55P03" || code == "57014" || code == "40001" || code == "40P01")
    return Status::kBusy;
  // The connection, the server's resources (a full disk, too many connections), the server
  // shutting down, a read-only server, a role that may not write.
  if (code.starts_with("08") || code.starts_with("53") || code.starts_with("57P") ||
      code == "25006" || code == "42501")
    return Status::kUnavailable;
  return Status::kBad;
}

}  // namespace

std::string PublicUrl(const Libpq& pq, const std::string& url, std::string* error) {
  char* message = nullptr;
  PQconninfoOption* options = pq.PQconninfoParse(url.c_str(), &message);
  if (options == nullptr) {
    *error = message != nullptr ? Trimmed(message) : "out of memory";
    pq.PQfreemem(message);
    return "";
  }
  std::string host, port, dbname, user;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    const std::string key = o->keyword;
    const std::string value = o->val != nullptr ? o->val : "";
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") dbname = value;
    if (key == "user") user = value;
  }
  pq.PQconninfoFree(options);
  if (host.find('/') != std::string::npos) {  // a folder with the server's Unix socket
    return "postgresql:///" + dbname + "?host=" + host + (port.empty() ? "" : "&port=" + port) +
           (user.empty() ? "" : "&user=" + user);
  }
  std::string text = "postgresql://" + (user.empty() ? "" : user + "@") + host;
  if (!port.empty()) text += ":" + port;
  return text + "/" + dbname;
}

PostgresConnection::PostgresConnection(const Libpq& pq, std::string url, milliseconds busy_bound)
    : pq_(pq),
      url_(std::move(url)),
      busy_bound_(busy_bound),
      deadline_(Clock::now() + busy_bound) {}

void PostgresConnection::StartOperation() {
  deadline_ = Clock::now() + busy_bound_;
}

PostgresConnection::~PostgresConnection() {
  Drop();
}

void PostgresConnection::Drop() {
  if (conn_ != nullptr) pq_.PQfinish(conn_);
  conn_ = nullptr;
}

Outcome PostgresConnection::Lost(const std::string& what, bool broke) {
  Drop();
  broke_ = broke;
  return {Status::kUnavailable, what};
}

int PostgresConnection::server_pid() const {
  return conn_ != nullptr ? pq_.PQbackendPID(conn_) : 0;
}

Outcome PostgresConnection::Connect() {
  if (conn_ != nullptr) return Outcome::Ok();
  // The URL's own settings win over the fallback name.
  const char* keys[] = {"fallback_application_name", "dbname", nullptr};
  const char* values[] = {"veldra", url_.c_str(), nullptr};
  conn_ = pq_.PQconnectStartParams(keys, values, 1);
  if (conn_ == nullptr) return Lost("cannot connect: out of memory");
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (pq_.PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0 ||
        platform::WaitForSocket(pq_.PQsocket(conn_), polling == PGRES_POLLING_WRITING, left) ==
            platform::SocketWait::kTimedOut)
      return Lost("cannot connect: the server did not answer in time");
    polling = pq_.PQconnectPoll(conn_);
  }
  if (pq_.PQstatus(conn_) != CONNECTION_OK || pq_.PQsetnonblocking(conn_, 1) != 0)
    return Lost("cannot connect: " + Trimmed(pq_.PQerrorMessage(conn_)));
  // The server's notices (a warning as it shuts down) are not for the dealer's console.
  pq_.PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // Handles are bytes, and LATIN1 carries every byte but NUL to the server and back unchanged.
  if (Outcome encoding = Run("SELECT set_config('client_encoding', 'LATIN1', false)", {});
      !encoding.ok()) {
    if (encoding.status == Status::kBad)
      encoding.message = "the database's encoding cannot hold every handle: " + encoding.message;
    Drop();
    return encoding;
  }
  // The server's own bounds, within the operation's: a lock waited for past half the busy bound
  // and a statement that runs past three quarters of it end as kBusy while the operation still
  // has time to roll back; a transaction left open (by a dealer stopped in the middle of one)
  // ends after a few seconds.
  const std::string lock = std::to_string((busy_bound_ / 2).count());
  const std::string statement = std::to_string((busy_bound_ * 3 / 4).count());
  const std::string idle = std::to_string((busy_bound_ + milliseconds(10000)).count());
  return Run(
      "SELECT set_config('lock_timeout', $1, false), set_config('statement_timeout', $2, false),"
      " set_config('idle_in_transaction_session_timeout', $3, false)",
      {lock, statement, idle});
}

bool PostgresConnection::Await(bool for_write) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 && platform::WaitForSocket(pq_.PQsocket(conn_), for_write, left) ==
                                 platform::SocketWait::kReady;
}

Outcome PostgresConnection::Run(std::string_view sql,
                                std::initializer_list<std::string_view> params, PgRows* rows) {
  if (Outcome connected = Connect(); !connected.ok()) return connected;
  if (rows != nullptr) rows->clear();
  const std::string statement(sql);
  const std::vector<std::string> texts(params.begin(), params.end());
  std::vector<const char*> values;
  for (const std::string& t : texts) values.push_back(t.c_str());
  if (pq_.PQsendQueryParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0) == 0)
    return Lost(Trimmed(pq_.PQerrorMessage(conn_)), true);
  for (int flushed; (flushed = pq_.PQflush(conn_)) != 0;) {
    if (flushed < 0) return Lost(Trimmed(pq_.PQerrorMessage(conn_)), true);
    if (!Await(true)) return Lost("the server did not take the statement in time");
  }

  Outcome outcome = Outcome::Ok();
  while (true) {
    while (pq_.PQisBusy(conn_) != 0) {
      if (!Await(false)) return Lost("the server did not answer in time");
      if (pq_.PQconsumeInput(conn_) == 0) return Lost(Trimmed(pq_.PQerrorMessage(conn_)), true);
    }
    const Result result(pq_, pq_.PQgetResult(conn_));
    if (result.get() == nullptr) break;
    const ExecStatusType status = pq_.PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK && rows != nullptr) {
      for (int r = 0; r < pq_.PQntuples(result.get()); ++r) {
        std::vector<std::optional<std::string>>& row = rows->emplace_back();
        for (int c = 0; c < pq_.PQnfields(result.get()); ++c) {
          if (pq_.PQgetisnull(result.get(), r, c) != 0) {
            row.emplace_back(std::nullopt);
          } else {
            row.emplace_back(std::string(pq_.PQgetvalue(result.get(), r, c),
                                         static_cast<size_t>(pq_.PQgetlength(result.get(), r, c))));
          }
        }
      }
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && outcome.ok()) {
      outcome = {StatusOf(pq_.PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)),
                 Trimmed(pq_.PQresultErrorMessage(result.get()))};
    }
  }
  if (pq_.PQstatus(conn_) == CONNECTION_BAD)
    return Lost(outcome.message.empty() ? Trimmed(pq_.PQerrorMessage(conn_)) : outcome.message,
                true);
  return outcome;
}

void PostgresConnection::Abandon() {
  if (conn_ == nullptr || pq_.PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
  if (!Run("ROLLBACK", {}).ok()) Drop();
}

}  // namespace bank
