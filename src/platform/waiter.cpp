/*
 * Fixes one deadline, the nearer of the next second and the bound, then repeats the system wait
 * until an event or that deadline ends it.
 */
#include "platform/waiter.h"

namespace platform {

WakeReason WaitForEventOrSecond(
    Clock& clock, std::chrono::nanoseconds bound,
    const std::function<SystemWake(std::chrono::nanoseconds left)>& wait_at_most) {
  const std::chrono::nanoseconds to_second = clock.UntilNextSecond() + kPastTheSecond;
  const bool until_second = to_second <= bound;
  const WakeReason ran_out = until_second ? WakeReason::kSecond : WakeReason::kBound;
  // Set once, so wakes that end nothing cannot postpone it: with to_second 300 ms and bound 50 ms
  // it lies 50 ms ahead, giving kBound.
  const std::chrono::nanoseconds deadline = clock.Steady() + (until_second ? to_second : bound);
  for (;;) {
    const std::chrono::nanoseconds left = deadline - clock.Steady();
    if (left <= std::chrono::nanoseconds::zero()) return ran_out;
    const SystemWake woke = wait_at_most(left);
    switch (woke.kind) {
      case SystemWake::Kind::kEvent:
        return woke.reason;
      case SystemWake::Kind::kTimedOut:
        return ran_out;
      case SystemWake::Kind::kFailed:
        clock.Sleep(left);
        break;
      case SystemWake::Kind::kNothing:
        // Leaves only the switch; the loop then waits for what is left.
        break;
    }
  }
}

}  // namespace platform
