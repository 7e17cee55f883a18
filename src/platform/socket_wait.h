// Waiting on a network connection's socket with a bound, for clients of network services (the
// bank's database) that must never hold the table up longer than that bound. POSIX systems only.
#pragma once

#include <chrono>

namespace platform {

enum class SocketWait {
  kReady,     // the socket can be read (or written), or has an error or hang-up to report
  kTimedOut,  // the bound ran out first
  kFailed,    // the wait itself failed (a bad descriptor)
};

// Blocks until the socket `fd` can be read (or, with `for_write`, written) or `bound` passes.
// A signal does not end the wait early.
SocketWait WaitForSocket(int fd, bool for_write, std::chrono::milliseconds bound);

}  // namespace platform
