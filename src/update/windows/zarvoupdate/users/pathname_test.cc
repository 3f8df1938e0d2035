// Which account names may become one path component.
#include <gtest/gtest.h>

#include <string>

#include "update/windows/zarvoupdate/users/pathname.h"

namespace users {
namespace {

TEST(PathNameTest, OnlyNamesThatStayOneComponentPass) {
  // Near misses: "con-tractor" and "nullable" only begin like device names, COM10 lies past COM9,
  // and a dot or blank matters only at the end.
  for (const char* name : {"alice", "Bob Smith", "j.doe", "名前", "con-tractor", "COM10", "nullable"}) {
    EXPECT_TRUE(CheckNameIsPathComponent(name)) << name;
  }
  struct Case {
    std::string name;
    std::string reason;
  };
  // The explicit length 3 keeps the zero character in the string; without it the text would stop
  // at "a", a valid name.
  const Case refused[] = {
      {"", "empty"},
      {".", "a relative folder"},
      {"..", "a relative folder"},
      {"..\\..\\Windows", "separator"},
      {"a/b", "separator"},
      {"C:", "':' (drive or stream)"},
      {"a|b", "character '|'"},
      {std::string("a\0b", 3), "control character"},
      {"\xff", "not UTF-8"},
      {"CON", "device name"},
      {"nul.autostart", "device name"},
      {"Lpt1", "device name"},
      {"alice.", "dot or blank at the end"},
      {"alice ", "dot or blank at the end"},
  };
  for (const auto& c : refused) {
    auto checked = CheckNameIsPathComponent(c.name);
    ASSERT_FALSE(checked) << c.name;
    // The ": " in front makes the match cover the whole reason and not just its last words.
    EXPECT_TRUE(checked.error().Message().ends_with(": " + c.reason)) << checked.error().Message();
  }
  EXPECT_EQ(CheckNameIsPathComponent("..").error().Message(),
            "account name \"..\" is not one path component: a relative folder");
}

}  // namespace
}  // namespace users
