// Stop signals: how a service manager or the operator asks the dealer to end.
//
// SIGTERM, SIGINT and SIGHUP do not end the process: they raise a stop flag that the main loop
// acts on at the end of its pass, exactly like the ESC key, so that the dealer always leaves the
// host in order (its node freed). Each signal also writes a byte to a pipe that a waiter watches,
// so a wait ends as soon as a signal comes.
#pragma once

namespace platform {

// Installs the stop handlers for SIGTERM, SIGINT and SIGHUP while it lives and puts the handlers
// that were there before back when it goes. One at a time per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once one of the signals has come (or Request was called).
  bool StopRequested() const;
  // The name of the first stop signal that came ("SIGTERM", "SIGINT", "SIGHUP"; on Windows the
  // console event: "Ctrl-C", "Ctrl-Break", "the console window closed", "log-off", "shutdown"),
  // for the operator's log; "a stop request" when Request raised the flag first; empty while
  // the flag is down.
  const char* StopReason() const;
  // Raises the flag as a signal would.
  void Request();
  // The read end of the wake pipe: readable after a signal until Drain.
  int WakeHandle() const;
  // Empties the wake pipe; the flag stays raised.
  void Drain();
};

// For the signals that end the process abruptly, that is every signal whose default action ends
// it but the stop signals, SIGPIPE and SIGKILL (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF):
// runs platform::RunExitHooks (which restores the terminal), then lets the signal take its
// default course. For the real program only; tests keep their own handlers.
void InstallAbruptEndHandlers();

// Ctrl-Z (SIGTSTP): runs platform::RunSuspendHooks (the terminal's own mode and main screen back
// for the shell), stops the process, and when it goes on (SIGCONT) runs RunResumeHooks and wakes
// the waiter, so that the screen is drawn again at once. For the real program only.
void InstallSuspendHandler();

// A write to an output that nobody reads any more (a pipe whose reader has gone) then fails with
// an error instead of ending the process by SIGPIPE: the dealer goes on, its terminal mode is
// not left behind, and it still leaves the host in order. For the real program only.
void IgnoreBrokenPipes();

}  // namespace platform
