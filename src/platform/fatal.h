// The run-time error report: the one way the module ends on a file operation that failed for good.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What failed: a DOS error number (dos_error.h), the operation ("open", "write", ...) and the file.
struct FatalError {
  int code = 0;
  std::string operation;
  std::string file;
};

// "Runtime error 2: open of /work/MIX00007.TCH failed (file not found)."
std::string FatalReport(const FatalError& error);

// Receives a fatal error. It must not return: it ends the process (the default) or, in tests,
// throws. A handler that returns anyway is followed by std::abort().
using FatalHandler = void (*)(const FatalError& error);

// Runs the fatal cleanup (SetFatalCleanup) once, then the hooks registered with AddExitHook,
// writes FatalReport to standard error, and exits with the error number as the exit code.
[[noreturn]] void ExitWithReport(const FatalError& error);

// What a fatal end still tries before it reports: one best-effort attempt to leave the host's
// files as others need them (the dealer's node marked free, say). It runs at most once, and it
// must neither retry nor end the process itself: it reaches the files directly, not through the
// record files whose failures are fatal. An empty function clears it. Not run on a signal.
void SetFatalCleanup(std::function<void()> cleanup);
// Runs the cleanup that is set, if any, and clears it. ExitWithReport calls it; exposed for tests.
void RunFatalCleanup();

// Something that must run before the process exits on a fatal error or a signal (restoring the
// terminal, say). Hooks run in reverse order of registration, each at most once. At most 8.
// Hooks must be async-signal-safe when the process may end from a signal.
void AddExitHook(void (*hook)());
void RunExitHooks();

// What gives the terminal back while the process is stopped (Ctrl-Z) and takes it over again
// when it goes on: each pair is called on every stop and every continuation, the suspends in
// reverse order of registration, the resumes in order. At most 8 pairs; both must be
// async-signal-safe.
void AddSuspendHooks(void (*suspend)(), void (*resume)());
void RunSuspendHooks();
void RunResumeHooks();

}  // namespace platform
