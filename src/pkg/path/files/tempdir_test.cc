/*
 * Checks TempDir once per table row, each on a new scratch machine with its own TMP value and
 * account, by comparing the raw path, which has forward slashes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pkg/path/files/files.h"
#include "platform/security.h"
#include "testing/scoped_env.h"
#include "testing/scratch_machine.h"

namespace files {
namespace {

using testing_support::ScopedEnv;

TEST(TempDirTest, FollowsTheAccountAndDropsTheTrailingSeparatorExceptAtARoot) {
  struct Case {
    const char* name;
    bool system;
    std::optional<std::string> tmp;
    std::string want;
  };
  // "C:\Scratch\" is cut to "C:\Scratch", but "C:\" has just the three characters at which TempDir
  // stops cutting.
  const Case cases[] = {
      {"user without TMP", false, std::nullopt, "C:/Users/alice/AppData/Local/Temp"},
      {"user with TMP", false, "C:\\Scratch\\", "C:/Scratch"},
      {"user with a drive root", false, "C:\\", "C:/"},
      {"host TMP passed over", false, "/tmp", "C:/Users/alice/AppData/Local/Temp"},
      {"SYSTEM ignores TMP", true, "C:\\Scratch", "C:/Windows/SystemTemp"},
  };
  for (const auto& c : cases) {
    testing_support::ScratchMachine machine;
    ScopedEnv tmp("TMP", c.tmp);
    // Unset in all rows, so that a TEMP inherited from the test run cannot step in where TMP is
    // missing or passed over.
    ScopedEnv temp("TEMP", std::nullopt);
    if (c.system) machine.RunAs(platform::security::kSidLocalSystem, true);
    EXPECT_EQ(TempDir().Raw(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace files
