/*
 * Drives LoginLimits with times handed to Admit, so that a minute passes without waiting. The
 * tests of the two bounds each keep the other out of the way, by a high limit or by calling
 * LoggedIn at once, so that a refusal has one cause.
 */
#include "login_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace kav {
namespace {

using Verdict = LoginLimits::Verdict;

TEST(LoginLimits, OneAddressHasAFewLogInsAtOnceAndTheOthersAreNotCountedWithIt) {
  LoginLimits limits(2, 100);
  EXPECT_EQ(limits.Admit("10.0.0.1:4000", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1:4001", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1:4002", 0),
            Verdict::kTooManyAtOnce);  // another port, one address
  EXPECT_EQ(limits.Admit("10.0.0.2:4000", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("[::1]:4000", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("[::1]:4001", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("[::1]:4002", 0), Verdict::kTooManyAtOnce);
  limits.LoggedIn("10.0.0.1:4000");  // logged in: room for one more
  EXPECT_EQ(limits.Admit("10.0.0.1:4003", 1), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1:4004", 1), Verdict::kTooManyAtOnce);
  limits.LoggedIn("10.0.0.9:1");  // never counted: changes nothing
  limits.LoggedIn("10.0.0.2:4000");
  limits.LoggedIn("10.0.0.2:4000");  // twice: no room beyond the bound
  EXPECT_EQ(limits.Admit("10.0.0.2:1", 2), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.2:2", 2), Verdict::kAdmit);
  // Had the second LoggedIn taken the count to -1, this third connection would be let in.
  EXPECT_EQ(limits.Admit("10.0.0.2:3", 2), Verdict::kTooManyAtOnce);
}

TEST(LoginLimits, AnAddressHasSoManyAttemptsAMinuteAndThenWaitsForTheOldestToAge) {
  LoginLimits limits(10, 3);
  for (int64_t t : {0, 10, 20}) {
    EXPECT_EQ(limits.Admit("10.0.0.1:1", t), Verdict::kAdmit);
    limits.LoggedIn("10.0.0.1:1");
  }
  EXPECT_EQ(limits.Admit("10.0.0.1:1", 59999), Verdict::kTooManyAMinute);
  EXPECT_EQ(limits.Admit("10.0.0.2:1", 59999), Verdict::kAdmit);  // another address
  EXPECT_EQ(limits.Admit("10.0.0.1:1", 60000), Verdict::kAdmit);  // the first has aged
  // The queue holds 10, 20 and 60000 here, for the refusal at 59999 added nothing. At 60010 the 10
  // is a minute old and makes room.
  EXPECT_EQ(limits.Admit("10.0.0.1:1", 60005), Verdict::kTooManyAMinute);
  EXPECT_EQ(limits.Admit("10.0.0.1:1", 60010), Verdict::kAdmit);
}

TEST(LoginLimits, AddressesWithNothingCountedAreForgotten) {
  LoginLimits limits(1, 1);
  for (int i = 0; i < 1000; ++i) {
    // The division keeps the addresses distinct: 999 gives 10.0.3.231.
    const std::string peer = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_EQ(limits.Admit(peer + ":1", i), Verdict::kAdmit);
    limits.LoggedIn(peer + ":1");
  }
  EXPECT_EQ(limits.Addresses(), 1000u);  // each still has its attempt of the last minute
  // The last of the thousand came at 999, so at 60999 even that one is a full minute old. The
  // sweep clears them all before the new address is added.
  EXPECT_EQ(limits.Admit("10.9.9.9:1", 60000 + 999), Verdict::kAdmit);
  EXPECT_EQ(limits.Addresses(), 1u);
}

}  // namespace
}  // namespace kav
