/*
 * Turns poll on one descriptor into a bounded wait; a poll cut short by a signal is repeated with
 * the time left.
 */
#include <poll.h>

#include <cerrno>

#include "platform/socket_wait.h"

namespace platform {

SocketWait WaitForSocket(int fd, bool for_write, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    // A negative timeout would make poll wait without end, so a spent bound becomes 0, which still
    // checks once.
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return (p.revents & POLLNVAL) != 0 ? SocketWait::kFailed : SocketWait::kReady;
    if (n == 0) return SocketWait::kTimedOut;
    if (errno != EINTR) return SocketWait::kFailed;
  }
}

}  // namespace platform
