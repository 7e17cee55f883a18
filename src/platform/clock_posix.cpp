// The system's clock on POSIX: local time for the seconds field, CLOCK_REALTIME for the rest.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
 public:
  int Seconds() override {
    timespec now = Now();
    tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return static_cast<int>(now.tv_sec % 60);
    return local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as second 59
  }

  std::chrono::nanoseconds UntilNextSecond() override {
    // Time zones differ from UTC by whole minutes, so local seconds change with UTC seconds.
    return std::chrono::nanoseconds(1'000'000'000 - Now().tv_nsec);
  }

  std::chrono::nanoseconds Steady() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  void Sleep(std::chrono::nanoseconds duration) override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    timespec left{static_cast<time_t>(duration.count() / 1'000'000'000),
                  static_cast<long>(duration.count() % 1'000'000'000)};
    // An interrupting signal does not cut the pause short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  static timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
