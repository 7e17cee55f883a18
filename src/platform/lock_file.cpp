/*
 * Polls TryLock with 5 ms pauses on the given clock; even a zero bound gets one try.
 */
#include "platform/lock_file.h"

namespace platform {

bool LockFile::Lock(uint32_t position, std::chrono::milliseconds bound, Clock& clock) {
  const std::chrono::nanoseconds give_up = clock.Steady() + bound;
  while (!TryLock(position)) {
    if (clock.Steady() >= give_up) return false;
    clock.Sleep(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace platform
