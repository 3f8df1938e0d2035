// Environment variables with names compared without regard to case.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"

namespace platform {
namespace {

class EnvTest : public ::testing::Test {
 protected:
  // Calls ::unsetenv for each exact spelling, so the cleanup does not rest on the functions under
  // test.
  void TearDown() override {
    for (const char* name : {"ZarvoTestVar", "ZARVOTESTVAR", "zarvotestvar"}) ::unsetenv(name);
  }
};

// The variables are set with ::setenv because Setenv would replace the first spelling, and two
// could not stand side by side.
TEST_F(EnvTest, NamesMatchWithoutRegardToCaseExactMatchFirst) {
  ::setenv("ZarvoTestVar", "mixed", 1);
  EXPECT_EQ(Getenv("ZARVOTESTVAR"), "mixed");
  EXPECT_EQ(Getenv("zarvotestvar"), "mixed");
  ::setenv("ZARVOTESTVAR", "upper", 1);
  EXPECT_EQ(Getenv("ZARVOTESTVAR"), "upper");
  EXPECT_EQ(Getenv("ZarvoTestVar"), "mixed");
  EXPECT_EQ(Getenv("NoSuchZarvoVar"), std::nullopt);
  EXPECT_EQ(GetenvOrEmpty("NoSuchZarvoVar"), "");
  EXPECT_EQ(Getenv(""), std::nullopt);
}

TEST_F(EnvTest, SetAndUnsetActOnEveryCaseVariant) {
  ::setenv("ZarvoTestVar", "old", 1);
  Setenv("ZARVOTESTVAR", "new");
  // std::getenv compares exact names, which shows that the old spelling is gone and not merely
  // outranked by the new one.
  EXPECT_EQ(std::getenv("ZarvoTestVar"), nullptr);
  EXPECT_STREQ(std::getenv("ZARVOTESTVAR"), "new");
  EXPECT_EQ(Getenv("zarvotestvar"), "new");
  ::setenv("zarvotestvar", "another", 1);
  Unsetenv("ZarvoTestVar");
  EXPECT_EQ(Getenv("ZARVOTESTVAR"), std::nullopt);
}

}  // namespace
}  // namespace platform
