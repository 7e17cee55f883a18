/*
 * Loads the maths library under its Linux file name, calls a function found in it, then checks
 * that a failed load names the library asked for.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/shared_library.h"

namespace platform {
namespace {

TEST(SharedLibraryTest, ALibraryIsLoadedAndItsFunctionsFoundAndAMissingOneIsNamed) {
  std::string error;
  auto libm = SharedLibrary::Open("libm.so.6", &error);
  ASSERT_NE(libm, nullptr) << error;
  auto* square_root = reinterpret_cast<double (*)(double)>(libm->Find("sqrt"));
  ASSERT_NE(square_root, nullptr);
  // The root of 81 is exact, so plain equality holds.
  EXPECT_EQ(square_root(81.0), 9.0);
  EXPECT_EQ(libm->Find("no_such_function_here"), nullptr);

  EXPECT_EQ(SharedLibrary::Open("libveldra-none.so.9", &error), nullptr);
  EXPECT_NE(error.find("libveldra-none.so.9"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform
