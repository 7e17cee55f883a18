#include "platform/fatal.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/dos_error.h"

namespace platform {
namespace {

constexpr int kMaxExitHooks = 8;
std::array<std::atomic<void (*)()>, kMaxExitHooks> exit_hooks{};
std::atomic<int> exit_hook_count{0};

}  // namespace

std::string FatalReport(const FatalError& error) {
  return "Runtime error " + std::to_string(error.code) + ": " + error.operation + " of " +
         error.file + " failed (" + DosErrorName(error.code) + ").";
}

void AddExitHook(void (*hook)()) {
  int index = exit_hook_count.fetch_add(1);
  if (index < kMaxExitHooks) exit_hooks[static_cast<size_t>(index)].store(hook);
}

void RunExitHooks() {
  int count = exit_hook_count.load();
  if (count > kMaxExitHooks) count = kMaxExitHooks;
  for (int i = count - 1; i >= 0; --i) {
    void (*hook)() = exit_hooks[static_cast<size_t>(i)].exchange(nullptr);
    if (hook != nullptr) hook();
  }
}

void ExitWithReport(const FatalError& error) {
  RunExitHooks();
  std::string report = FatalReport(error);
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  int code = error.code > 0 && error.code < 256 ? error.code : 1;
  std::_Exit(code);
}

}  // namespace platform
