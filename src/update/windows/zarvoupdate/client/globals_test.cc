// The process-wide instances, made on a scratch machine without any network.
#include "update/windows/zarvoupdate/client/globals.h"

#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace client {
namespace {

TEST(GlobalsTest, MadeFromBrandAndBuildValues) {
  // Stands before the first accessor, because Init runs once per process and reads the brand and
  // the current user at that moment.
  testing_support::ScratchMachine machine;
  const auto& brand = whitelabels::CurrentConfig();
  EXPECT_EQ(UserAgent(), brand.UserAgentName() + " v" + buildinfo::kVersion);
  EXPECT_EQ(Tavrilon().Addr(), buildinfo::kReleaseServer);
  EXPECT_EQ(Tavrilon().UserAgent(), UserAgent());
  EXPECT_EQ(Tavrilon().AppExecutable(), brand.WindowsExecutableName());
  EXPECT_EQ(SelfupdateOverrideFile().Base(), "selfupdate.txt");
  EXPECT_TRUE(brand.ProgramDataPath().IsParentOf(SelfupdateOverrideFile()));
  EXPECT_EQ(ShellFolderUUID(), brand.Config().windows_guids.shell_folder_guid);
  ASSERT_NE(HttpClient(), nullptr);

  auto user = WindowsUser();
  ASSERT_TRUE(user.has_value());
  // A changed copy is stored, so the name read back can only come from the replacement.
  users::WindowsUser other = *user;
  other.name = "someone";
  SetWindowsUser(other);
  EXPECT_EQ(WindowsUser()->name, "someone");

  // Holds only while nothing earlier in this process has set a channel. The replaced user and
  // channel stay in force afterwards, as nothing here restores them.
  EXPECT_EQ(ChannelName(), buildinfo::kChannel);
  SetChannelName("legacyrelease");
  EXPECT_EQ(ChannelName(), "legacyrelease");
}

}  // namespace
}  // namespace client
