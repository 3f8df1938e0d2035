#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"

#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace filesysteminfo {
namespace {

using localpath::NewFromAbsolute;

class IsLinkTest : public ::testing::Test {
 protected:
  // Links in the drive's root need an administrator.
  IsLinkTest() { machine_.RunAs(platform::machine::kSystemSid, true); }
  testing_support::ScratchMachine machine_;
};

TEST_F(IsLinkTest, OrdinaryEntriesAreNotLinks) {
  machine_.WriteFile("C:\\d\\f.txt", "x");
  logger::Capture log;
  for (const char* path : {"C:\\d", "C:\\d\\f.txt"}) {
    auto info = IsLink(NewFromAbsolute(path));
    ASSERT_TRUE(info.has_value()) << path << ": " << info.error().Message();
    EXPECT_FALSE(info->is_link) << path;
    EXPECT_EQ(info->target, "") << path;
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(IsLinkTest, JunctionAndFolderSymlinkGiveTheirTarget) {
  machine_.WriteFile("C:\\target\\f.txt", "x");
  ASSERT_TRUE(platform::fs::CreateJunction("C:\\junction", "C:\\target"));
  ASSERT_TRUE(platform::fs::CreateSymbolicLink("C:\\symlink", "C:\\target"));
  for (const char* path : {"C:\\junction", "C:\\symlink"}) {
    auto info = IsLink(NewFromAbsolute(path));
    ASSERT_TRUE(info.has_value()) << path << ": " << info.error().Message();
    EXPECT_TRUE(info->is_link) << path;
    EXPECT_EQ(info->target, "C:\\target") << path;
  }
}

TEST_F(IsLinkTest, MissingPathGivesTheAttributeError) {
  logger::Capture log;
  auto info = IsLink(NewFromAbsolute("C:\\missing"));
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(platform::IsNotExist(info.error()));
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace filesysteminfo
