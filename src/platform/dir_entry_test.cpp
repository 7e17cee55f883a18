// Which file a name leads to, on every system: the same file looks the same each time, and a
// file removed or replaced under its name is told.
#include "platform/dir_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentityTest, TheSameFileUnderItsNameAndNotAnotherOrNone) {
  const fs::path dir =
      fs::temp_directory_path() / ("identity-test-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string bank = (dir / "bank.db").string();
  const std::string other = (dir / "other.db").string();
  std::ofstream(bank) << "one";
  std::ofstream(other) << "two";

  const auto first = IdentityOf(bank);
  ASSERT_TRUE(first.has_value());
  std::ofstream(bank, std::ios::app) << " written";
  EXPECT_EQ(IdentityOf(bank), first) << "a write changes no identity";
  EXPECT_NE(IdentityOf(other), first);

  fs::copy_file(bank, (dir / "copy").string());
  fs::rename(dir / "copy", bank);
  EXPECT_NE(IdentityOf(bank), first) << "a copy put under the name is another file";

  fs::remove(bank);
  EXPECT_FALSE(IdentityOf(bank).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
