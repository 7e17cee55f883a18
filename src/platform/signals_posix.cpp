#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "platform/fatal.h"
#include "platform/signals.h"

namespace platform {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};
// Every other signal whose default action ends the process (SIGKILL cannot be caught; SIGPIPE is
// ignored, see IgnoreBrokenPipes).
constexpr std::array<int, 15> kAbruptSignals{SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,
                                             SIGILL,  SIGTRAP, SIGSYS,  SIGUSR1,   SIGUSR2,
                                             SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

std::atomic<bool> stop_requested{false};
// The first stop signal's number; -1 for Request, 0 while none came.
std::atomic<int> first_stop{0};
std::atomic<int> wake_write_fd{-1};
int wake_read_fd = -1;
std::array<struct sigaction, kStopSignals.size()> previous_actions{};

void WakeWaiter() {
  int fd = wake_write_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  int saved_errno = errno;
  // A full pipe already wakes the waiter; the byte may be dropped then.
  [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  errno = saved_errno;
}

void RaiseStop(int reason) {
  int none = 0;
  first_stop.compare_exchange_strong(none, reason);
  stop_requested.store(true);
}

void OnStopSignal(int signal_number) {
  RaiseStop(signal_number);
  WakeWaiter();
}

void OnAbruptSignal(int signal_number) {
  RunExitHooks();
  // The handler was installed with SA_RESETHAND: the default action is back, and raising the
  // signal again ends the process as it would have ended without us.
  raise(signal_number);
}

void OnSuspendSignal(int) {
  const int saved_errno = errno;
  RunSuspendHooks();
  // Stop as the default action would, then carry on here when the process goes on.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  RunResumeHooks();
  WakeWaiter();
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  first_stop.store(0);
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_fd = fds[0];
    wake_write_fd.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    sigaction(kStopSignals[i], &action, &previous_actions[i]);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    sigaction(kStopSignals[i], &previous_actions[i], nullptr);
  int write_fd = wake_write_fd.exchange(-1);
  if (write_fd >= 0) close(write_fd);
  if (wake_read_fd >= 0) close(wake_read_fd);
  wake_read_fd = -1;
}

bool StopSignals::StopRequested() const {
  return stop_requested.load();
}

const char* StopSignals::StopReason() const {
  switch (first_stop.load()) {
    case 0:
      return "";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a stop request";
  }
}

void StopSignals::Request() {
  RaiseStop(-1);
  WakeWaiter();
}

int StopSignals::WakeHandle() const {
  return wake_read_fd;
}

void StopSignals::Drain() {
  if (wake_read_fd < 0) return;
  char buffer[64];
  while (read(wake_read_fd, buffer, sizeof buffer) > 0) {
  }
}

void InstallAbruptEndHandlers() {
  struct sigaction action {};
  action.sa_handler = OnAbruptSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (int signal_number : kAbruptSignals) sigaction(signal_number, &action, nullptr);
}

void InstallSuspendHandler() {
  struct sigaction action {};
  action.sa_handler = OnSuspendSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
