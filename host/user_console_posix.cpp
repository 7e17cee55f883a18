// The simulator's system calls on POSIX. A stop request writes a byte into a pipe of the
// process's own, which every wait watches beside its own file, so a request that comes just
// before a wait still ends it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include "user_console.h"

namespace kav {
namespace {

std::atomic<bool> stop_requested{false};
// The stop pipe: [0] is watched, [1] written by a request. Made once, before any handler runs.
int stop_pipe[2] = {-1, -1};

void MakeStopPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(stop_pipe) != 0) return;  // then waits see the flag only when they end
    for (int fd : stop_pipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  });
}

// Async-signal-safe: an atomic store and a write.
void Raise() {
  stop_requested.store(true);
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
  }
}

void OnStopSignal(int) {
  Raise();
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits up to `ms` until `fd` (none when negative) is readable or a stop is requested. True when
// `fd` is readable.
bool WaitFor(int fd, int ms) {
  MakeStopPipe();
  const int64_t end = NowMs() + ms;
  for (;;) {
    if (stop_requested.load()) return false;
    pollfd p[2] = {{stop_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    const int n = ::poll(p, fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && p[1].revents != 0 && fd >= 0) return true;
  }
}

void WriteAllTo(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal or pipe has gone; nothing more to show
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void InstallStopRequests() {
  MakeStopPipe();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return stop_requested.load();
}

void RequestStop() {
  MakeStopPipe();
  Raise();
}

void SleepUnlessStopped(int ms) {
  if (!stop_requested.load()) {
    WaitFor(-1, ms);
    return;
  }
  const int64_t end = NowMs() + ms;
  for (int64_t left = ms; left > 0; left = end - NowMs()) {
    ::poll(nullptr, 0, static_cast<int>(left));
  }
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

uint32_t ProcessId() {
  return static_cast<uint32_t>(::getpid());
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

void WriteOut(std::string_view utf8) {
  WriteAllTo(STDOUT_FILENO, utf8);
}
void WriteErr(std::string_view utf8) {
  WriteAllTo(STDERR_FILENO, utf8);
}

struct UserConsole::State {
  bool raw = false;
  termios saved{};
};

UserConsole::UserConsole() : state_(std::make_shared<State>()) {}

UserConsole::~UserConsole() {
  StopRawKeys();
}

bool UserConsole::OutputIsTerminal() const {
  return ::isatty(STDOUT_FILENO) != 0;
}

bool UserConsole::StartRawKeys() {
  if (state_->raw) return true;
  if (!::isatty(STDIN_FILENO) || !OutputIsTerminal() ||
      ::tcgetattr(STDIN_FILENO, &state_->saved) != 0) {
    return false;
  }
  termios raw = state_->saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
  state_->raw = true;
  return true;
}

void UserConsole::StopRawKeys() {
  if (!state_->raw) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &state_->saved);
  state_->raw = false;
}

int UserConsole::Width() const {
  winsize size{};
  if (!OutputIsTerminal() || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

UserConsole::Input UserConsole::Read(int ms, std::string& bytes) {
  if (!WaitFor(STDIN_FILENO, ms)) return Input::kNone;
  char buffer[512];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
    return Input::kBytes;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::kNone;
  return Input::kEnd;
}

}  // namespace kav
