// Waiting: where the main loop gives the processor away until something can need it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace platform {

// The longest single wait. It keeps the dealer prompt where the work directory sends no change
// notifications (a network share): a message is then seen at most this late.
inline constexpr std::chrono::milliseconds kWaitBound{50};

// The longest single wait while change notifications are known to arrive (the directory is on a
// local filesystem and is being watched): then nothing but the clock needs a bound, and the idle
// dealer wakes about once a second instead of twenty times.
inline constexpr std::chrono::milliseconds kWatchedWaitBound{1000};

// The bound for a watched `directory`: kWatchedWaitBound on a local filesystem, whose changes
// inotify always reports; kWaitBound on any other (network shares, FUSE, unknown kinds).
std::chrono::nanoseconds WatchedWaitBound(const std::string& directory);

// Why a wait ended.
enum class WakeReason {
  kBound,        // the bound ran out
  kSecond,       // the clock's seconds field has (just) changed
  kChangeIndex,  // the watched file changed
  kKey,          // a key (or the end of the terminal) is there
  kSignal,       // a stop signal came
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Blocks until something may need the main loop, never longer than its bound.
  virtual WakeReason Wait() = 0;
  // True when every change of the watched file ends a wait with kChangeIndex, at once if it
  // came while nobody waited: a wait that ended with kSecond or kBound then says that the file
  // has not changed since the wait before it.
  virtual bool ReportsEveryChange() const { return false; }
};

// What one blocking wait of the system's own handles (a stop, a key, a change notification)
// found: the time given ran out; an event that ends the wait, with its reason; a wake for
// something that ends none (a key released, a change of another file), after which the wait goes
// on for what is left; or handles that cannot be waited on at all.
struct SystemWake {
  enum class Kind { kTimedOut, kEvent, kNothing, kFailed };
  Kind kind = Kind::kTimedOut;
  WakeReason reason = WakeReason::kBound;  // for kEvent
};

// One wait of every system's waiter: until a little past the clock's next second (kSecond), but
// never longer than `bound` (kBound), or until `wait_at_most`, asked to block for at most the
// time still left, reports an event first (its reason). Handles that cannot be waited on are
// slept out on `clock`, never spun on. A wait that timed out returns at once, without another
// reading of the clock, so that a clock that stands still (a test's) cannot hold it.
WakeReason WaitForEventOrSecond(
    Clock& clock, std::chrono::nanoseconds bound,
    const std::function<SystemWake(std::chrono::nanoseconds left)>& wait_at_most);

// The real waiter: blocks in ppoll until the next change of the clock's seconds field, a change
// of `watched_name` in `directory` (inotify: a write to the file, a file moved into place or
// created under its name; other files' writes are not watched, so they cost their writers
// nothing; opening and closing the file without writing is no change), a key on `keyboard`'s
// descriptor, or a byte on `signal_fd` (which it drains), and never longer than `bound`, or
// `watched_bound` while the directory is watched. Without inotify (or when the directory cannot be
// watched) it waits for the rest alone. Never spins: every wait sleeps in the kernel.
class PollWaiter final : public Waiter {
 public:
  PollWaiter(Clock& clock, const std::string& directory, std::string watched_name,
             const Keyboard& keyboard, int signal_fd, std::chrono::nanoseconds bound = kWaitBound,
             std::optional<std::chrono::nanoseconds> watched_bound = std::nullopt);
  ~PollWaiter() override;
  PollWaiter(const PollWaiter&) = delete;
  PollWaiter& operator=(const PollWaiter&) = delete;

  WakeReason Wait() override;
  // While a file under the watched name is watched, on a waiter with the long bound (which it
  // has only where notifications always arrive).
  bool ReportsEveryChange() const override {
    return watching() && file_wd_ >= 0 && bound_ >= kWatchedWaitBound;
  }
  // True when changes of the watched file wake the waiter.
  bool watching() const { return inotify_fd_ >= 0; }
  std::chrono::nanoseconds bound() const { return bound_; }

 private:
  // Reads the queued change events; true when one of them concerns the watched file.
  bool DrainEvents();
  // (Re)watches the file now under the watched name, if there is one.
  void WatchFile();

  Clock& clock_;
  std::string watched_name_;
  std::string directory_;  // ends in '/'
  const Keyboard& keyboard_;
  int signal_fd_;
  std::chrono::nanoseconds bound_;
  int inotify_fd_ = -1;
  int file_wd_ = -1;  // the watch on the watched file, -1 while there is none
};

// The real waiter of this system for the main loop: it wakes on a change of `watched_name` in
// `directory`, a key on `keyboard`, a stop request on `stop` and the next second, never later
// than kWaitBound, or WatchedWaitBound(directory) while change notifications arrive. On POSIX a
// PollWaiter. All four must outlive it.
std::unique_ptr<Waiter> MakeWaiter(Clock& clock, const std::string& directory,
                                   std::string watched_name, const Keyboard& keyboard,
                                   const StopSignals& stop);

}  // namespace platform
