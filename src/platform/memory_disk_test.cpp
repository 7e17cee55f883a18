/*
 * Takes one file through its life on a MemoryDisk, from a failed open to a second close.
 */
#include "platform/memory_disk.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/dos_error.h"
#include "platform/record_file.h"

namespace platform {
namespace {

TEST(MemoryDiskTest, BehavesLikeFiles) {
  MemoryDisk disk;
  int handle = -1;
  EXPECT_EQ(disk.Open("/x", &handle), kDosFileNotFound);
  ASSERT_EQ(disk.Create("/x", &handle), kDosOk);
  const std::array<uint8_t, 3> abc = {'a', 'b', 'c'};
  // Starting at 2 in an empty file leaves two zero bytes in front and a size of 5.
  EXPECT_EQ(disk.WriteAt(handle, 2, abc.data(), 3), kDosOk);
  uint64_t size = 0;
  EXPECT_EQ(disk.Size(handle, &size), kDosOk);
  EXPECT_EQ(size, 5u);
  std::array<uint8_t, 4> out{};
  EXPECT_EQ(disk.ReadAt(handle, 2, out.data(), 4), kDosReadPastEnd);
  EXPECT_EQ(disk.ReadAt(handle, 1, out.data(), 4), kDosOk);
  // The read began at offset 1, so the byte stored at 2 lands at index 1.
  EXPECT_EQ(out[1], 'a');
  EXPECT_EQ(disk.Close(handle), kDosOk);
  EXPECT_EQ(disk.Close(handle), kDosInvalidHandle);
}

}  // namespace
}  // namespace platform
