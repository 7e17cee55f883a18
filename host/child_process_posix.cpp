/*
 * Starts a program with POSIX calls, feeds its input through a pipe and collects its output in a
 * log file, either directly or through a drain thread. Output reads that file, so both ways look
 * the same to a test. Wait is the one place that reaps the process; Running, Signal, WaitForOutput
 * and the destructor all go through it. ended_ tells the drain thread that the program is gone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace kav {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::string log_path, OutputTo to)
    : log_path_(std::move(log_path)) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of other programs started later. A stray copy of the writing end
  // would keep this child from seeing the end of its input after CloseInput.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::runtime_error("cannot open " + log_path_ + ": " + std::strerror(errno));
  }
  int out_fds[2] = {-1, -1};
  if (to == OutputTo::kPipe && ::pipe2(out_fds, O_CLOEXEC) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(log);
    throw std::runtime_error(std::strerror(errno));
  }
  const int out = to == OutputTo::kPipe ? out_fds[1] : log;
  // Built before the fork, because the child of a process with several threads should not allocate
  // memory before exec. The pointers borrow from argv.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // In the child, dup2 makes copies without the close-on-exec flag, so 0, 1 and 2 survive exec
  // while the originals close. A failed exec shows up as exit code 127. The parent then closes its
  // own copy of the output end, or the drain would never see the pipe's end.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  ::close(out);
  if (to == OutputTo::kPipe) {
    ::close(log);
    output_ = out_fds[0];
    drain_ = std::thread([this] { DrainOutput(); });
  }
  if (pid_ < 0) {
    ::close(pipe_fds[1]);
    ended_ = true;
    // Joined before the throw: the destructor does not run for a half-built object, and destroying
    // a thread that is still joinable terminates the whole test program.
    if (drain_.joinable()) drain_.join();
    throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  }
  input_ = pipe_fds[1];
}

// Copies what comes through the pipe into the log at once, until the pipe's end; once the
// program has ended, also until a few seconds pass without a byte (something it started may
// hold the pipe open).
void ChildProcess::DrainOutput() {
  const int log = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  auto quiet_since = std::chrono::steady_clock::now();
  char buffer[4096];
  for (;;) {
    pollfd ready{output_, POLLIN, 0};
    // The limit of 100 ms lets the loop look at ended_ even when no byte comes.
    if (::poll(&ready, 1, 100) > 0) {
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t written = ::write(log, buffer + done, static_cast<size_t>(got - done));
        // A failed write drops the rest of this chunk, but reading goes on, so the program does
        // not block on a full pipe.
        if (written <= 0) break;
        done += written;
      }
      quiet_since = std::chrono::steady_clock::now();
    } else if (ended_ && std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(3)) {
      break;
    }
  }
  if (log >= 0) ::close(log);
  ::close(output_);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  ended_ = true;
  if (drain_.joinable()) drain_.join();
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (input_ < 0) return false;
  std::string bytes = line + "\n";
  size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop goes on from `done`.
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void ChildProcess::Signal(int signal) {
  // Asks Running first, since the pid of a reaped process may already belong to another one.
  if (Running()) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The status is kept once known, because waitpid hands it out only once.
  while (!status_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // SIGKILL is 9, so a program killed by it gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joins the drain before returning, so that the caller finds the last bytes in the log; this can
  // take longer than `timeout`.
  if (status_ && drain_.joinable()) {
    ended_ = true;
    drain_.join();
  }
  return status_;
}

bool ChildProcess::Running() {
  return !Wait(std::chrono::milliseconds(0)).has_value();
}

std::string ChildProcess::Output() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (ready(Output())) return true;
    // Looks once more, as output may have come since the look above. When Running finds the end it
    // has also joined the drain, so the last bytes are in the file by then.
    if (!Running() || std::chrono::steady_clock::now() >= deadline) return ready(Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ChildProcess::WaitForOutput(const std::string& part, std::chrono::milliseconds timeout) {
  return WaitForOutput([&](const std::string& out) { return out.find(part) != std::string::npos; },
                       timeout);
}

}  // namespace kav
