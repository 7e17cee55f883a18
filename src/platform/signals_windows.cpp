// Stop requests on Windows: Ctrl-C, Ctrl-Break, closing the console window, the user logging off
// and a system shutdown all raise the stop flag, which the main loop acts on like ESC, so the
// dealer leaves the host in order. The wake handle is an event that a waiter watches.
#include <atomic>

#include "platform/fatal.h"
#include "platform/signals.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

// After a close, log-off or shutdown event Windows ends the process as soon as the handler
// returns (and at the latest after about 5 s); the handler holds on this long so that the main
// loop can log off first. The process ends as soon as the main thread is done.
constexpr DWORD kGraceForLogOff = 10'000;

std::atomic<bool> stop_requested{false};
// The first console event that asked for the stop, plus one; kRequested for Request; 0 while
// none came.
constexpr int kRequested = -1;
std::atomic<int> first_stop{0};

void RaiseStop(int reason) {
  int none = 0;
  first_stop.compare_exchange_strong(none, reason);
  stop_requested.store(true);
}
std::atomic<HANDLE> wake_event{nullptr};

void WakeWaiter() {
  HANDLE event = wake_event.load();
  if (event != nullptr) SetEvent(event);
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RaiseStop(static_cast<int>(event) + 1);
      WakeWaiter();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RaiseStop(static_cast<int>(event) + 1);
      WakeWaiter();
      ::Sleep(kGraceForLogOff);
      return TRUE;
    default:
      return FALSE;
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) {
  RunExitHooks();
  return EXCEPTION_CONTINUE_SEARCH;  // and the system ends the process as it would have
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested.store(false);
  first_stop.store(0);
  // Manual reset: it stays set after a request until Drain, like the POSIX wake pipe.
  wake_event.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  HANDLE event = wake_event.exchange(nullptr);
  if (event != nullptr) CloseHandle(event);
}

bool StopSignals::StopRequested() const {
  return stop_requested.load();
}

const char* StopSignals::StopReason() const {
  const int reason = first_stop.load();
  if (reason == 0) return "";
  switch (static_cast<DWORD>(reason - 1)) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "the console window closed";
    case CTRL_LOGOFF_EVENT:
      return "log-off";
    case CTRL_SHUTDOWN_EVENT:
      return "shutdown";
    default:
      return "a stop request";
  }
}

void StopSignals::Request() {
  RaiseStop(kRequested);
  WakeWaiter();
}

int StopSignals::WakeHandle() const {
  HANDLE event = wake_event.load();
  return event == nullptr ? -1 : HandleNumber(event);
}

void StopSignals::Drain() {
  HANDLE event = wake_event.load();
  if (event != nullptr) ResetEvent(event);
}

void InstallAbruptEndHandlers() {
  SetUnhandledExceptionFilter(OnUnhandledException);
}

// Windows has no job control: nothing stops the process while it keeps the console.
void InstallSuspendHandler() {}

// Windows sends no signal for a pipe whose reader has gone: the write fails, nothing else.
void IgnoreBrokenPipes() {}

}  // namespace platform
