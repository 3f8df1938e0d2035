#include "pkg/winsid/winsid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WinsidTest, AcceptsOnlyThePlainTextForm) {
  struct Case {
    std::string sid;
    bool valid;
  };
  const Case cases[] = {
      {"S-1-5-18", true},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
      {"S-1-5", false},             // authority alone names no account
      {"", false},
      {"s-1-5-18", false},          // Windows writes the S in upper case
      {"S-2-5-18", false},
      {"S-1-5-18-", false},
      {"S-1-5--18", false},
      {"S-1-5-18\\..\\x", false},
      {"S-1-5-18/x", false},
      {"S-1-5-18 ", false},
      {"S-1-5-18.log", false},
      {"S-1-5-1a", false},
      {std::string("S-1-5-18\0x", 10), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winsid::IsValid(c.sid), c.valid) << c.sid;
    EXPECT_EQ(winsid::Validate(c.sid).has_value(), c.valid) << c.sid;
  }
}

TEST(WinsidTest, RejectionQuotesTheText) {
  auto status = winsid::Validate(R"(..\"x)");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), R"(invalid SID "..\\\"x")");
  // A SID from a file users can write cannot add a line where it is shown.
  auto forged = winsid::Validate("S-1-5-18\nforged line");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().Message(), R"(invalid SID "S-1-5-18\nforged line")");
}

}  // namespace
