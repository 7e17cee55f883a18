// How the program ends: its exit codes, each named once here, and what a start-up step gives
// back (Step), a value or the end of the program.
#pragma once

#include <optional>
#include <utility>

namespace lifecycle {

// Every orderly end: ESC, SIGTERM, SIGINT, SIGHUP, --help, --version, --print-config, a stop
// before the node was claimed.
inline constexpr int kExitOrderly = 0;
// No node for this dealer: NODEIDX.TCH or NODEIDX2.TCH missing, no free node, the node or the
// choosing lock held by another dealer, the node lost while running.
inline constexpr int kExitNoNode = 1;
// EX_USAGE: the command line (no work path, an unknown option, a forced node that is not 1 to
// 255 or that the host does not have) or the settings file refused.
inline constexpr int kExitUsage = 64;
// EX_UNAVAILABLE: the bank that the settings name cannot be used.
inline constexpr int kExitUnavailable = 69;
// A file operation that fails for good is no step's end: the files' fatal handler
// (platform::ExitWithReport) writes the run-time error report and ends the program at once with
// the DOS error number.

// A start-up step that ends the program: its exit code, the reason already said to the operator.
struct Ended {
  int exit_code = kExitOrderly;
};

// What a start-up step gives: its value, or the end of the program (Ended), whose message the
// step has already written. The caller goes on with the value or returns the exit code.
template <typename T>
class [[nodiscard]] Step {
 public:
  Step(T value) : value_(std::move(value)) {}         // NOLINT: a step's value
  Step(Ended ended) : exit_code_(ended.exit_code) {}  // NOLINT: a step's end

  // True when the program goes on with the value.
  explicit operator bool() const { return value_.has_value(); }
  // REQUIRES: the program goes on.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // The code to end with; kExitOrderly while the program goes on.
  int exit_code() const { return exit_code_; }

 private:
  std::optional<T> value_;
  int exit_code_ = kExitOrderly;
};

}  // namespace lifecycle
