/*
 * Ends the process on a final error and keeps the callbacks that must run before that. Hooks sit
 * in fixed arrays of atomics, so running them takes no lock and no memory, as a signal handler
 * needs. The cleanup is a std::function and stays outside that path; ExitWithReport alone joins
 * the two.
 */
#include "platform/fatal.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dos_error.h"

namespace platform {
namespace {

constexpr int kMaxExitHooks = 8;
std::array<std::atomic<void (*)()>, kMaxExitHooks> exit_hooks{};
std::atomic<int> exit_hook_count{0};

struct SuspendPair {
  std::atomic<void (*)()> suspend{nullptr};
  std::atomic<void (*)()> resume{nullptr};
};
std::array<SuspendPair, kMaxExitHooks> suspend_hooks{};
std::atomic<int> suspend_hook_count{0};

// The function-local static is built on first use, so a cleanup can be set even during another
// file's static initialization.
std::function<void()>& FatalCleanup() {
  static std::function<void()> cleanup;
  return cleanup;
}

}  // namespace

std::string FatalReport(const FatalError& error) {
  return "Runtime error " + std::to_string(error.code) + ": " + error.operation + " of " +
         error.file + " failed (" + DosErrorName(error.code) + ").";
}

void AddExitHook(void (*hook)()) {
  // The counter goes on past the array: a ninth hook gets index 8 and is dropped silently, which
  // is why RunExitHooks clamps the count.
  int index = exit_hook_count.fetch_add(1);
  if (index < kMaxExitHooks) exit_hooks[static_cast<size_t>(index)].store(hook);
}

void RunExitHooks() {
  int count = exit_hook_count.load();
  if (count > kMaxExitHooks) count = kMaxExitHooks;
  for (int i = count - 1; i >= 0; --i) {
    // The slot is emptied before the call, so a hook that leads back here is not run again. Null
    // also covers an index that was reserved but not yet filled.
    void (*hook)() = exit_hooks[static_cast<size_t>(i)].exchange(nullptr);
    if (hook != nullptr) hook();
  }
}

void AddSuspendHooks(void (*suspend)(), void (*resume)()) {
  int index = suspend_hook_count.load();
  if (index >= kMaxExitHooks) return;
  suspend_hooks[static_cast<size_t>(index)].suspend.store(suspend);
  suspend_hooks[static_cast<size_t>(index)].resume.store(resume);
  // Raised last, so a stop signal arriving midway finds only complete pairs.
  suspend_hook_count.store(index + 1);
}

void RunSuspendHooks() {
  for (int i = suspend_hook_count.load() - 1; i >= 0; --i) {
    void (*hook)() = suspend_hooks[static_cast<size_t>(i)].suspend.load();
    if (hook != nullptr) hook();
  }
}

void RunResumeHooks() {
  const int count = suspend_hook_count.load();
  for (int i = 0; i < count; ++i) {
    void (*hook)() = suspend_hooks[static_cast<size_t>(i)].resume.load();
    if (hook != nullptr) hook();
  }
}

void SetFatalCleanup(std::function<void()> cleanup) {
  FatalCleanup() = std::move(cleanup);
}

void RunFatalCleanup() {
  // Taken out first: a cleanup that fails fatally itself does not run again.
  std::function<void()> cleanup = std::exchange(FatalCleanup(), nullptr);
  if (cleanup) cleanup();
}

void ExitWithReport(const FatalError& error) {
  RunFatalCleanup();
  // Runs before the report is printed, so the text reaches a terminal already back in its own
  // mode.
  RunExitHooks();
  std::string report = FatalReport(error);
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  // An exit status keeps 8 bits on POSIX, where 256 would read as 0, success. Code 5 exits with 5;
  // 0, negatives and 256 or more exit with 1.
  int code = error.code > 0 && error.code < 256 ? error.code : 1;
  std::_Exit(code);
}

}  // namespace platform
