// The short form of a path: the path itself while it exists.
#include "platform/ShortPath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quori::test;

// Existing paths come back unchanged, trailing slash and 200-character components included; a
// missing or empty path gives an empty string.
TEST(ShortPathTest, IsThePathWhileItExists) {
  TempDir dir;
  const std::string longFolder = dir.file(std::string(200, 'a')) + "/" + std::string(200, 'b');
  std::filesystem::create_directories(longFolder);
  EXPECT_EQ(platform::shortPathName(dir.path() + "/"), dir.path() + "/");
  EXPECT_EQ(platform::shortPathName(longFolder + "/"), longFolder + "/");
  EXPECT_EQ(platform::shortPathName("/"), "/");
  EXPECT_EQ(platform::shortPathName(dir.file("gone/")), "");
  EXPECT_EQ(platform::shortPathName(""), "");
  // Cut at its NUL, this path would name the existing folder; the whole string must give an empty
  // result.
  EXPECT_EQ(platform::shortPathName(dir.path() + std::string("\0x", 2)), "");
}
