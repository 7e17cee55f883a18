#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

double ProcessCpuSeconds() {
  FILETIME created{}, ended{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

TEST(ClockTest, WaitingForTheNextSecondOnTheRealClockSleepsInsteadOfSpinning) {
  Clock& clock = RealClock();
  const double cpu_before = ProcessCpuSeconds();
  const int before = clock.Seconds();
  const int after = WaitForSecondsChange(clock, before);
  EXPECT_NE(after, before);
  // Up to a second of waiting; a spinning wait would burn most of it.
  EXPECT_LT(ProcessCpuSeconds() - cpu_before, 0.4);
}

}  // namespace
}  // namespace platform
