#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/clock.h"

namespace platform {
namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
