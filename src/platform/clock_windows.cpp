// The system's clock on Windows: local time for the seconds field, the precise system time for
// the rest.
#include "platform/clock.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns ticks

class SystemClock final : public Clock {
 public:
  int Seconds() override {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return local.wSecond > 59 ? 59 : local.wSecond;
  }

  std::chrono::nanoseconds UntilNextSecond() override {
    // Time zones differ from UTC by whole minutes, so local seconds change with UTC seconds.
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return std::chrono::nanoseconds(
        static_cast<int64_t>((kTicksPerSecond - ticks % kTicksPerSecond) * 100));
  }

  std::chrono::nanoseconds Steady() override {
    LARGE_INTEGER count{}, frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const int64_t ticks = count.QuadPart, per_second = frequency.QuadPart;
    return std::chrono::seconds(ticks / per_second) +
           std::chrono::nanoseconds((ticks % per_second) * 1'000'000'000 / per_second);
  }

  // At least the whole milliseconds asked for: Windows sleeps in milliseconds (often in steps of
  // the timer's 15.6 ms), and a shorter request would not sleep at all.
  void Sleep(std::chrono::nanoseconds duration) override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    ::Sleep(static_cast<DWORD>(ms));
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
