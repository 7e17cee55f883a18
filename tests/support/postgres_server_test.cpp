// The tests' PostgreSQL server: it serves, it can be stopped and started on the same data, and
// it is gone with its folder when the test that made it ends, even by SIGKILL.
#include "support/postgres_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pgtest {
namespace {

TEST(PostgresServer, ServesKeepsItsDataOverARestartAndBreaksConnectionsWhenStopped) {
  PostgresServer server;
  PGTEST_REQUIRE_SERVER(server);
  ASSERT_TRUE(server.CreateDatabase("kept")) << server.error();
  ASSERT_EQ(server.Query("kept", "CREATE TABLE t (v text)"), "") << server.error();
  ASSERT_EQ(server.Query("kept", "INSERT INTO t VALUES ($1)", {"it's here"}), "") << server.error();

  ASSERT_TRUE(server.Stop()) << server.Log();
  EXPECT_EQ(server.Query("kept", "SELECT 1"), std::nullopt);
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_EQ(server.Query("kept", "SELECT v FROM t"), "it's here") << server.error();
}

// Whether the process runs (a zombie that nobody has reaped yet does not).
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
  const size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] != 'Z' && line[state] != 'X';
}

TEST(PostgresServer, AKilledTestLeavesNoServerBehind) {
  int path_pipe[2];
  ASSERT_EQ(::pipe(path_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(path_pipe[0]);
    PostgresServer server;
    // The folder, and the server's process id (the first line of its postmaster.pid).
    std::string reply = "!" + server.error();
    if (server.started()) {
      std::ifstream pid_file(server.folder() + "/data/postmaster.pid");
      std::string pid;
      std::getline(pid_file, pid);
      reply = server.folder() + "\n" + pid;
    }
    if (::write(path_pipe[1], reply.data(), reply.size()) < 0) ::_exit(1);
    ::raise(SIGKILL);
  }
  ::close(path_pipe[1]);
  std::string reply;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(path_pipe[0], buffer, sizeof buffer)) > 0) reply.append(buffer, size_t(n));
  ::close(path_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  if (reply.empty() || reply[0] == '!') {
    PostgresServer probe;  // only for its verdict: why no server could start
    PGTEST_REQUIRE_SERVER(probe);
    FAIL() << "the child could not start its server: " << reply;
  }
  const std::string folder = reply.substr(0, reply.find('\n'));
  const pid_t server_pid = std::stoi(reply.substr(reply.find('\n') + 1));
  ASSERT_EQ(folder.rfind("/tmp/veldra-pg-", 0), 0u) << reply;
  ASSERT_TRUE(Runs(server_pid)) << "no server process " << server_pid;

  // The guardian stops the server, then removes the folder: waiting for the folder is waiting for
  // both. The bound is only there so that a broken guardian ends the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is still there";
  EXPECT_FALSE(Runs(server_pid)) << "the server " << server_pid << " still runs";
}

}  // namespace
}  // namespace pgtest
