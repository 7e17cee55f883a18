/*
 * Samples the errno mapping with one value for each of seven DOS numbers.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos_error.h"

namespace platform {
namespace {

TEST(DosErrorTest, ErrnoTable) {
  EXPECT_EQ(DosErrorFromErrno(ENOENT), kDosFileNotFound);
  EXPECT_EQ(DosErrorFromErrno(ENOTDIR), kDosPathNotFound);
  EXPECT_EQ(DosErrorFromErrno(EMFILE), kDosTooManyOpenFiles);
  EXPECT_EQ(DosErrorFromErrno(EACCES), kDosAccessDenied);
  EXPECT_EQ(DosErrorFromErrno(EBADF), kDosInvalidHandle);
  EXPECT_EQ(DosErrorFromErrno(ENOSPC), kDosShortWrite);
  EXPECT_EQ(DosErrorFromErrno(EAGAIN), kDosLockViolation);
  // A short read has no errno to map, so only its number, 100, is compared with the short write's
  // 101.
  EXPECT_NE(kDosReadPastEnd, kDosShortWrite);
}

}  // namespace
}  // namespace platform
