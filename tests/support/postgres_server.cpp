/*
 * Runs a private PostgreSQL server for a test by driving initdb and pg_ctl as child processes, and
 * queries it through libpq. The constructor works in a fixed order: find the programs, choose the
 * user, make the folder, spawn the guardian, run initdb, append the settings, start. The guardian
 * comes before initdb, so cleanup is already arranged when the first data is written. Two pipes
 * tie it to the test: closing one asks for the cleanup, and end of file on the other tells the
 * destructor that it is over. Failed steps leave their reason in error_.
 */
#include "support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace pgtest {
namespace {

namespace fs = std::filesystem;

// The bin folder of the newest server under Debian's /usr/lib/postgresql/VERSION/bin; "" if none.
std::string FindServerPrograms() {
  std::string best;
  long best_version = -1;
  std::error_code ec;
  // With `ec`, a missing folder gives an empty loop and so "", where the throwing form would end
  // the test.
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long version = std::strtol(name.c_str(), &end, 10);
    const fs::path bin = entry.path() / "bin";
    // A name without leading digits leaves `end` at its start and is passed over, as is a version
    // that lacks either program.
    if (end == name.c_str() || !fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl")) continue;
    // Versions compare as numbers: 16 beats 9, though as text "9" sorts after "16".
    if (version > best_version) {
      best_version = version;
      best = bin.string();
    }
  }
  return best;
}

// The pointers borrow the strings of `argv`, which must outlive the result, and execv needs the
// null at the end. Both callers build this before they fork, so the child has no need to allocate
// here.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// In a child between fork and exec: become the server's user. False when that fails.
bool DropTo(bool other_user, unsigned uid, unsigned gid) {
  if (!other_user) return true;
  // The user id goes last: once it is given up, the process may no longer change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// A port of 127.0.0.1 that nobody listens on now (the system's choice); 0 when there is none.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The zeroed address asks for port 0, which makes bind pick a free port; getsockname then reads
  // back which one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Lets a unique_ptr end the connection on each return path. A connection that failed needs
// PQfinish too, as it still holds memory and the error text.
struct ConnectionCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

PostgresServer::PostgresServer(bool durable, bool tcp) {
  bin_ = FindServerPrograms();
  if (bin_.empty()) {
    Fail("the PostgreSQL server programs are missing (Debian's postgresql: bash scripts/setup.sh)");
    return;
  }
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      Fail("running as root, and there is no user \"nobody\" to run the server as");
      return;
    }
    as_other_user_ = true;
    server_uid_ = nobody->pw_uid;
    server_gid_ = nobody->pw_gid;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/veldra-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    Fail(std::string("cannot make a folder under /tmp: ") + std::strerror(errno));
    return;
  }
  folder_ = pattern;
  // mkdtemp gives access to the owner alone, so the server's user could not enter the folder
  // without this.
  if (as_other_user_ && ::chown(folder_.c_str(), server_uid_, server_gid_) != 0) {
    Fail("cannot hand " + folder_ + " to the server's user: " + std::strerror(errno));
    fs::remove_all(folder_);
    folder_.clear();
    return;
  }
  // Up to here the constructor removes the folder itself; after this the guardian does. An empty
  // folder_ also makes Start and Stop refuse.
  if (!SpawnGuardian()) {
    fs::remove_all(folder_);
    folder_.clear();
    return;
  }
  if (!RunAsServerUser({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "veldra", "-A", "trust",
                        "-E", "UTF8", "--locale=C", "-N"},
                       "initdb.log")) {
    Fail("initdb failed:\n" + Log());
    return;
  }
  // Appended to the file initdb made (it stays the server user's).
  std::ofstream conf(folder_ + "/data/postgresql.conf", std::ios::app);
  // Without `tcp` the port stays 5432. It then merely names the socket file, and since each server
  // has its own folder, servers with the same number do not collide.
  if (tcp && (port_ = FreePort()) == 0) {
    Fail(std::string("no free port on 127.0.0.1: ") + std::strerror(errno));
    return;
  }
  // These lines follow initdb's own, and PostgreSQL lets the last setting of a name win.
  conf << (tcp ? "listen_addresses = '127.0.0.1'\n" : "listen_addresses = ''\n")
       << "port = " << port_ << "\n"
       << "unix_socket_directories = '" << folder_ << "'\n"
       << (durable ? "" : "fsync = off\n") << "shared_buffers = 16MB\n"
       << "max_connections = 40\n";
  conf.close();
  // Checked after close, so that a write that fails in the final flush is noticed too.
  if (!conf) {
    Fail("cannot write the server's settings");
    return;
  }
  Start();
}

PostgresServer::~PostgresServer() {
  if (guardian_pipe_ < 0) return;
  ::close(guardian_pipe_);
  char byte;
  ssize_t n;
  // This blocks until the guardian's end of the pipe is closed, which is when its shell has
  // exited.
  do {
    n = ::read(guardian_done_, &byte, 1);
  } while (n > 0 || (n < 0 && errno == EINTR));
  ::close(guardian_done_);
}

// Returns false so that a bool method can fail in one statement. A later success does not clear
// the text.
bool PostgresServer::Fail(const std::string& why) {
  error_ = why;
  return false;
}

std::string PostgresServer::Url(const std::string& database) const {
  // libpq takes a host that begins with a slash as the folder of a Unix socket.
  return "postgresql:///" + database + "?host=" + folder_ + "&port=" + std::to_string(port_) +
         "&user=veldra";
}

std::string PostgresServer::TcpUrl(const std::string& database) const {
  return "postgresql://veldra@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

bool PostgresServer::Start() {
  if (folder_.empty()) return false;
  // With -w, pg_ctl returns once the server is ready or 60 seconds have passed, so a query may
  // follow at once.
  running_ = RunAsServerUser({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-l",
                              folder_ + "/server.log", "-w", "-t", "60", "-s", "start"},
                             "pg_ctl.log");
  if (!running_) Fail("the server did not start:\n" + Log());
  return running_;
}

bool PostgresServer::Stop() {
  if (folder_.empty()) return false;
  running_ = false;
  // The immediate mode skips the shutdown checkpoint, so the next Start recovers from the
  // write-ahead log.
  return RunAsServerUser({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-w", "-t", "60", "-s", "-m",
                          "immediate", "stop"},
                         "pg_ctl.log");
}

std::string PostgresServer::Log() const {
  std::ostringstream all;
  for (const char* name : {"initdb.log", "pg_ctl.log", "server.log"}) {
    std::ifstream in(folder_ + "/" + name);
    if (in) all << "--- " << name << "\n" << in.rdbuf();
  }
  return all.str();
}

// Runs argv as the server's user with no descriptors but its log; true when it exits with 0.
bool PostgresServer::RunAsServerUser(const std::vector<std::string>& argv,
                                     const std::string& log_name) {
  std::vector<char*> args = ArgvOf(argv);
  const std::string log_path = folder_ + "/" + log_name;
  const pid_t pid = ::fork();
  if (pid < 0) return Fail(std::string("cannot fork: ") + std::strerror(errno));
  if (pid == 0) {
    // _exit, unlike exit, does not run the test's exit handlers or flush its copied stdio buffers.
    if (!DropTo(as_other_user_, server_uid_, server_gid_)) ::_exit(126);
    // Opened after the change of user, so the log belongs to the server's user; appending keeps
    // the output of earlier runs.
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    // Descriptors from 3 up are closed below because pg_ctl leaves a server running: if that held
    // a copy of a test's pipe, the pipe's reader would never see its end.
    if (log < 0 || null < 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close_range(3, UINT_MAX, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The guardian: a shell, as the server's user, in a session of its own and no child of the test
// (so that killing the test and its children leaves it), that waits for the end of its input,
// then stops the server and removes the folder; its end closes the "done" pipe.
bool PostgresServer::SpawnGuardian() {
  int stop_pipe[2];
  int done_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return Fail("cannot make a pipe");
  if (::pipe2(done_pipe, O_CLOEXEC) != 0) {
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    return Fail("cannot make a pipe");
  }
  // The paths arrive as $1 to $3 ("guardian" is $0), so they need no quoting inside the script.
  // The semicolons let the removal run even when pg_ctl finds no server to stop.
  const std::string script =
      "read -r _; \"$1\" -D \"$2\" -w -t 60 -s -m immediate stop >/dev/null 2>&1; rm -rf \"$3\"";
  const std::vector<std::string> argv = {
      "/bin/sh", "-c", script, "guardian", bin_ + "/pg_ctl", folder_ + "/data", folder_};
  std::vector<char*> args = ArgvOf(argv);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // The middle process exits at once, which leaves the guardian an orphan and gives the waitpid
    // below something to reap quickly.
    if (::fork() != 0) ::_exit(0);
    if (!DropTo(as_other_user_, server_uid_, server_gid_)) ::_exit(126);
    // Above every descriptor that dup2 fills below, so that none is overwritten before use.
    const int input = ::fcntl(stop_pipe[0], F_DUPFD, 10);
    const int done = ::fcntl(done_pipe[1], F_DUPFD, 10);
    const int null = ::open("/dev/null", O_WRONLY);
    // Besides the standard three, the guardian keeps just descriptor 3, its "done" end. Its copy
    // of stop_pipe[1] must go, or it would hold its own input open and wait forever.
    if (input < 0 || done < 0 || null < 0) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::dup2(done, 3);
    ::close_range(4, UINT_MAX, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(stop_pipe[0]);
  ::close(done_pipe[1]);
  if (pid < 0) {
    ::close(stop_pipe[1]);
    ::close(done_pipe[0]);
    return Fail(std::string("cannot fork: ") + std::strerror(errno));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The test keeps one end of each pipe. Had it kept done_pipe[1] as well, the destructor's read
  // would never end.
  guardian_pipe_ = stop_pipe[1];
  guardian_done_ = done_pipe[0];
  return true;
}

bool PostgresServer::CreateDatabase(const std::string& database) {
  // The new database does not exist yet, so this connects to "postgres", which initdb creates.
  std::unique_ptr<PGconn, ConnectionCloser> c(PQconnectdb(Url("postgres").c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) return Fail(PQerrorMessage(c.get()));
  // A name cannot be a statement parameter, so it is quoted into the text; the result includes its
  // double quotes and keeps upper case.
  char* quoted = PQescapeIdentifier(c.get(), database.c_str(), database.size());
  if (quoted == nullptr) return Fail(PQerrorMessage(c.get()));
  const std::string sql = std::string("CREATE DATABASE ") + quoted;
  PQfreemem(quoted);
  std::unique_ptr<PGresult, ResultClearer> r(PQexec(c.get(), sql.c_str()));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Fail(PQerrorMessage(c.get()));
  return true;
}

std::optional<std::string> PostgresServer::Query(const std::string& database,
                                                 const std::string& sql,
                                                 const std::vector<std::string>& params) {
  // Each call has a connection of its own, so temporary tables and SET do not carry over to the
  // next.
  std::unique_ptr<PGconn, ConnectionCloser> c(PQconnectdb(Url(database).c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    Fail(PQerrorMessage(c.get()));
    return std::nullopt;
  }
  std::vector<const char*> values;
  // These pointers borrow from `params`. The null types below leave it to the server to infer each
  // parameter's type.
  for (const std::string& p : params) values.push_back(p.c_str());
  std::unique_ptr<PGresult, ResultClearer> r(PQexecParams(c.get(), sql.c_str(),
                                                          static_cast<int>(values.size()), nullptr,
                                                          values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK) return std::string();
  if (status != PGRES_TUPLES_OK) {
    Fail(PQerrorMessage(c.get()));
    return std::nullopt;
  }
  // No rows, a NULL and an empty text all come back as "", so a caller that must tell them apart
  // has to do so in its SQL.
  if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return std::string();
  return std::string(PQgetvalue(r.get(), 0, 0));
}

}  // namespace pgtest
