/*
 * Waits for a new second by alternating sleeps and readings.
 */
#include "platform/clock.h"

namespace platform {

int WaitForSecondsChange(Clock& clock, int last_second) {
  int second = clock.Seconds();
  while (second == last_second) {
    // From 7.25 s this sleeps 750.2 ms, to just past 8.
    clock.Sleep(clock.UntilNextSecond() + kPastTheSecond);
    second = clock.Seconds();
  }
  return second;
}

}  // namespace platform
