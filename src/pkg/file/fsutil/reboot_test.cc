/*
 * Schedules deletions on a scratch machine, simulates the reboot, then compares the list of
 * deleted paths and what is left on disk. The fixture's tree holds a junction to a folder outside
 * it, so a walk that followed the link would show as extra paths in the list or as the loss of
 * k.txt. Scheduling needs elevation, so a test that expects it to succeed calls RunElevated first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/file/fsutil/fsutil.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "testing/scratch_machine.h"

namespace fsutil {
namespace {

using localpath::NewFromAbsolute;
using ::testing::ElementsAre;

class RebootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile("C:\\old\\a.txt", "a");
    machine_.WriteFile("C:\\old\\sub\\b.txt", "b");
    machine_.WriteFile("C:\\keep\\k.txt", "k");
    ASSERT_TRUE(platform::fs::CreateJunction("C:\\old\\sub\\j", "C:\\keep"));
  }

  void RunElevated() {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info.has_value());
    const platform::machine::Account* alice = info->FindAccountByName("alice");
    ASSERT_NE(alice, nullptr);
    machine_.RunAs(alice->sid, true);
  }

  // The framework builds a new fixture for each test, so a reboot in one does not reach the tree
  // of another.
  testing_support::ScratchMachine machine_;
};

TEST_F(RebootTest, FolderIsScheduledAfterEverythingBelowItAndLinksAsThemselves) {
  RunElevated();
  // The order matters as much as the paths: a folder can be deleted only once it is empty, so sub
  // follows b.txt and j, and old comes last.
  ASSERT_TRUE(RemoveFolderOnNextReboot(NewFromAbsolute("C:\\old")));
  auto deleted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Message();
  // Recorded as handed to the system: in long-path form.
  EXPECT_THAT(*deleted, ElementsAre(R"(\\?\C:\old\a.txt)", R"(\\?\C:\old\sub\b.txt)", R"(\\?\C:\old\sub\j)",
                                    R"(\\?\C:\old\sub)", R"(\\?\C:\old)"));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\old")));
  EXPECT_EQ(machine_.ReadFile("C:\\keep\\k.txt"), "k");
}

TEST_F(RebootTest, LinkGivenAsTheFolderIsScheduledItself) {
  RunElevated();
  ASSERT_TRUE(RemoveFolderOnNextReboot(NewFromAbsolute("C:\\old\\sub\\j")));
  auto deleted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Message();
  EXPECT_THAT(*deleted, ElementsAre(R"(\\?\C:\old\sub\j)"));
  EXPECT_EQ(machine_.ReadFile("C:\\keep\\k.txt"), "k");
}

TEST_F(RebootTest, NotElevatedIsDenied) {
  auto scheduled = RemoveFileOnNextReboot(NewFromAbsolute("C:\\old\\a.txt"));
  ASSERT_FALSE(scheduled);
  EXPECT_TRUE(scheduled.error().Message().starts_with("MoveFileEx failed: ")) << scheduled.error().Message();
  EXPECT_TRUE(platform::IsPermission(scheduled.error()));
}

TEST_F(RebootTest, MissingFolderReturnsTheListingError) {
  RunElevated();
  // The link test ahead of the listing fails here too, but its error is dropped; the one returned
  // is ReadDir's.
  auto scheduled = RemoveFolderOnNextReboot(NewFromAbsolute("C:\\nothing"));
  ASSERT_FALSE(scheduled);
  EXPECT_TRUE(platform::IsNotExist(scheduled.error()));
}

}  // namespace
}  // namespace fsutil
