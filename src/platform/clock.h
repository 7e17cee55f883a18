// The time of day, as the dealer's timing uses it: only the seconds field counts.
//
// All timing of the module is the count of changes of the seconds field (0 to 59) of the local
// time of day. The clock also tells how long it is to the next change, so that a waiter can
// sleep until then instead of asking again and again.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The seconds field (0 to 59) of the local time of day now.
  virtual int Seconds() = 0;
  // How long from now until the seconds field next changes: more than 0, at most 1 s on a real
  // clock (a test clock may hold its seconds field longer).
  virtual std::chrono::nanoseconds UntilNextSecond() = 0;
  // Sleeps for about `duration` (nothing for 0 or less). The real clock really sleeps; the fake
  // one moves its time on.
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;
  // The time on a steady count from an arbitrary start: it never goes back, whatever is done to
  // the time of day. Every bound on a wait (a retry, a record not yet written, a waiter's
  // timeout) is measured on it, and every such wait sleeps through Sleep or ends on an event, so
  // that a test with a fake clock drives them without waiting.
  virtual std::chrono::nanoseconds Steady() = 0;
};

// The system's clock (local time). Lives for the whole run.
Clock& RealClock();

// How far past a second boundary a sleep for the next second aims, so that the reading after it
// sees the new second.
inline constexpr std::chrono::microseconds kPastTheSecond{200};

// Returns once the seconds field differs from `last_second` and gives the new field. Sleeps to
// each next second boundary instead of spinning; it reads the clock again after every sleep, so
// a clock that is set back while it waits only makes it wait longer.
int WaitForSecondsChange(Clock& clock, int last_second);

}  // namespace platform
