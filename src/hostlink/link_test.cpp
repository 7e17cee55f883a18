#include "hostlink/link.h"

#include <gtest/gtest.h>

namespace hostlink {
namespace {

TEST(NodeNoticesTest, OneLineAMinutePerNode) {
  NodeNotices notices;
  const NodeNotices::Clock::time_point start{};  // the clock's epoch: a time like any other
  EXPECT_TRUE(notices.Due(7, start));
  EXPECT_FALSE(notices.Due(7, start + std::chrono::seconds(59)));
  EXPECT_TRUE(notices.Due(8, start + std::chrono::seconds(59)));  // each node on its own
  EXPECT_TRUE(notices.Due(7, start + std::chrono::seconds(60)));
  EXPECT_FALSE(notices.Due(7, start + std::chrono::seconds(61)));
  EXPECT_TRUE(notices.Due(255, start));
  EXPECT_TRUE(notices.Due(-3, start));  // out of range: counted with node 0
  EXPECT_FALSE(notices.Due(0, start));
}

}  // namespace
}  // namespace hostlink
