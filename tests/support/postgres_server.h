// Test support: a real PostgreSQL server of the test's own, made with initdb in a fresh folder
// under /tmp and started with pg_ctl, listening on a Unix socket in that folder (and, when asked,
// on a free loopback port), so tests run side by side. Run as root, the server runs as the
// unprivileged user "nobody" (PostgreSQL refuses root); otherwise as the current user. The
// superuser is "veldra", trusted without a password.
//
// A guardian process, apart from the test and not its child, waits on a pipe from the test: when
// the test ends in any way (a return, a failed assertion, a crash, a SIGKILL) the pipe closes and
// the guardian stops the server and removes the folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pgtest {

class PostgresServer {
 public:
  // Makes the cluster and starts it; started() tells whether that worked, error() why not.
  // Without `durable` the server does not flush its writes to the disk (fsync off), which only a
  // power cut would show; a benchmark of commits wants them flushed.
  // With `tcp` it listens on a free port of 127.0.0.1 as well.
  explicit PostgresServer(bool durable = false, bool tcp = false);
  // Stops the server and waits until its folder is gone.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool started() const { return running_; }
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

  // The URL a client connects to `database` with:
  // "postgresql:///DB?host=FOLDER&port=PORT&user=veldra".
  std::string Url(const std::string& database) const;
  // The same over TCP (a server made with `tcp`): "postgresql://veldra@127.0.0.1:PORT/DB".
  std::string TcpUrl(const std::string& database) const;

  // Creates an empty database; false (and error() says why) when it fails.
  bool CreateDatabase(const std::string& database);

  // Runs one statement with text parameters on `database`; the first column of the first row, ""
  // for a statement without rows, nullopt when it fails (error() says why).
  std::optional<std::string> Query(const std::string& database, const std::string& sql,
                                   const std::vector<std::string>& params = {});

  // The server stopped at once (as a server that crashed or became unreachable: its clients'
  // connections break) and started again on the same data.
  bool Stop();
  bool Start();

  // The server's log, for failure messages.
  std::string Log() const;

 private:
  bool RunAsServerUser(const std::vector<std::string>& argv, const std::string& log_name);
  bool SpawnGuardian();
  bool Fail(const std::string& why);

  std::string bin_;     // the folder of initdb, pg_ctl
  std::string folder_;  // the cluster's folder: data/, the socket, the logs
  unsigned server_uid_ = 0;
  unsigned server_gid_ = 0;
  bool as_other_user_ = false;
  int guardian_pipe_ = -1;  // write end; closing it ends the server
  int guardian_done_ = -1;  // read end; EOF once the guardian has cleaned up
  int port_ = 5432;
  bool running_ = false;
  std::string error_;
};

}  // namespace pgtest

// Skips the test when the server could not start, with the reason, except in CI (the CI
// environment variable is set), where that is a failure: CI installs and starts what it needs.
#define PGTEST_REQUIRE_SERVER(server)                                             \
  do {                                                                            \
    if (!(server).started()) {                                                    \
      if (std::getenv("CI") != nullptr) FAIL() << (server).error();               \
      GTEST_SKIP() << "no PostgreSQL server for this test: " << (server).error(); \
    }                                                                             \
  } while (false)
