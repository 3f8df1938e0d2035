// The process's own user, the profile list and the all-users access list on a
// scratch simulated machine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pkg/logger/logger.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "simcontrol/security.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "testing/scoped_env.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"

namespace users {
namespace {

namespace reg = platform::registry;
namespace sec = platform::security;

using testing_support::ScopedEnv;

// Each test gets its own scratch machine, and alice's SID is read from that machine instead of
// being written into the tests.
class WindowsUserTest : public ::testing::Test {
 protected:
  WindowsUserTest() {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = info->FindAccountByName("alice")->sid;
  }

  testing_support::ScratchMachine machine_;
  std::string alice_;
  const whitelabels::Whitelabel& brand_ = whitelabels::CurrentConfig();
};

TEST_F(WindowsUserTest, NewDescribesTheAccountThatRunsTheProcess) {
  // New takes both folders from this variable and not from the account's profile, so the test has
  // to set it.
  ScopedEnv appdata("APPDATA", "C:\\Users\\alice\\AppData\\Roaming");
  auto user = New(brand_);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "alice");
  EXPECT_EQ(user->domain, "DESKTOP-SIM");
  EXPECT_EQ(user->sid, alice_);
  EXPECT_EQ(user->appdata.Raw(), "C:/Users/alice/AppData/Roaming");
  EXPECT_EQ(user->service_discovery.Raw(),
            "C:/Users/alice/AppData/Roaming/" + brand_.DataFolderName() + "/ServiceDiscovery");

  // The folders do not depend on the account, so only the SID and the full name are checked for
  // the system user.
  machine_.RunAs(platform::machine::kSystemSid, true);
  auto system = New(brand_);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->sid, "S-1-5-18");
  EXPECT_EQ(system->FullUsername(), "NT AUTHORITY\\SYSTEM");
}

TEST_F(WindowsUserTest, NewWithoutAppdataTakesTheCurrentFolder) {
  // The unset variable reaches New as empty text, which is made a path like any other and gives
  // the current folder, so New still returns a user.
  ScopedEnv appdata("APPDATA", std::nullopt);
  auto cwd = platform::fs::GetCurrentDirectory();
  ASSERT_TRUE(cwd);
  auto user = New(brand_);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->appdata.String(), *cwd);
}

TEST(WindowsUserNoLogonTest, NewGivesNoUserWhenTheAccountCannotBeRead) {
  // This test needs its own creation options, while the fixture makes its machine with the
  // defaults and looks up alice, so it stands outside the fixture.
  platform::machine::CreateOptions nobody;
  nobody.logged_on = "";
  testing_support::ScratchMachine machine(nobody);
  // The capture has to exist before New runs: New returns only nullopt, and the reason goes to the
  // log alone.
  logger::Capture log;
  EXPECT_FALSE(New(whitelabels::CurrentConfig()));
  EXPECT_TRUE(log.Contains("error getting current user: ")) << testing::PrintToString(log.Lines());
}

TEST_F(WindowsUserTest, ProfileAndDesktopComeFromTheProfileList) {
  // carol's entry gets a ProfileImagePath with an environment reference; the no_image entry gets
  // no value at all. For the second one the key opens and only the value is missing, which tells
  // the two error messages apart.
  const std::string carol = "S-1-5-21-7-8-9-1005";
  const std::string no_image = "S-1-5-21-7-8-9-1006";
  {
    // The entries are written between two RunAs calls that differ only in their flag, so the
    // lookups further down run with the flag set to false.
    machine_.RunAs(alice_, true);
    const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    auto key = reg::Key::CreateKey(reg::HKLM, list + carol, reg::KEY_SET_VALUE);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetExpandStringValue("ProfileImagePath", "%SystemDrive%\\Users\\carol"));
    ASSERT_TRUE(reg::Key::CreateKey(reg::HKLM, list + no_image, reg::KEY_SET_VALUE));
    machine_.RunAs(alice_, false);
  }

  // The domain and folders stay empty because the lookup uses nothing but the SID.
  WindowsUser alice{.name = "alice", .sid = alice_};
  EXPECT_EQ(alice.GetUserProfilePath().value_or(localpath::LPath()).Raw(), "C:/Users/alice");
  EXPECT_EQ(alice.GetDesktopPath().value_or(localpath::LPath()).Raw(), "C:/Users/alice/Desktop");

  // Taken as stored: the reference stays, and the text is made absolute as
  // any relative text is.
  auto unexpanded = WindowsUser{.sid = carol}.GetUserProfilePath();
  ASSERT_TRUE(unexpanded) << unexpanded.error().Message();
  // Only the end is compared, because the folder put in front depends on where the test runs.
  EXPECT_TRUE(unexpanded->Raw().ends_with("/%SystemDrive%/Users/carol")) << unexpanded->Raw();

  struct Case {
    std::string sid;
    std::string profile_error;
  };
  // The first two cases get as far as the registry and end in the system's text. The last two are
  // stopped by the SID check, which shares the "failed to open registry key" prefix.
  const Case failures[] = {
      {"S-1-5-21-7-8-9-4242", "failed to open registry key: The system cannot find the file specified."},
      {no_image, "failed to get ProfileImagePath: The system cannot find the file specified."},
      {"S-1-5-18\\..", R"(failed to open registry key: invalid SID "S-1-5-18\\..")"},
      {"", R"(failed to open registry key: invalid SID "")"},
  };
  for (const auto& c : failures) {
    WindowsUser user{.sid = c.sid};
    auto profile = user.GetUserProfilePath();
    ASSERT_FALSE(profile) << c.sid;
    EXPECT_EQ(profile.error().Message(), c.profile_error);
    auto desktop = user.GetDesktopPath();
    ASSERT_FALSE(desktop) << c.sid;
    EXPECT_EQ(desktop.error().Message(), "failed to get user profile path: " + c.profile_error);
  }
  // The error has been wrapped twice by now, once in each method, and its code must survive both.
  EXPECT_EQ(WindowsUser{.sid = "S-1-5-21-7-8-9-4242"}.GetDesktopPath().error().Code(),
            platform::kErrorFileNotFound)
      << "the registry's error stays reachable";
}

TEST_F(WindowsUserTest, AllUsersAccessListIsSetOnTheNamedFolderAlone) {
  machine_.RunAs(alice_, true);
  machine_.WriteFile("C:\\Shared\\dir\\old.txt", "x");
  // The folder gets a known owner first, so that the check after the call can show that setting
  // the access list did not touch it.
  ASSERT_TRUE(sec::SetNamedSecurityInfo("C:\\Shared\\dir", sec::kOwnerSecurityInformation, {.owner = alice_}));
  const auto parent_before = sec::ShowFileSecurity(machine_.Root(), "C:\\Shared");
  ASSERT_TRUE(parent_before);

  // The path is given with '/' on purpose: SetPermissionsForAllUsers turns it into the '\' form
  // that the platform calls around it use.
  ASSERT_TRUE(SetPermissionsForAllUsers("C:/Shared/dir"));
  auto own = sec::GetNamedSecurityInfo("C:\\Shared\\dir");
  ASSERT_TRUE(own);
  // Vectors compare in order, and this is the order of the entries in kAllUsersSDDL: BA
  // (Administrators), then BU (Users).
  const std::vector<std::string> both = {sec::kSidAdministrators, sec::kSidUsers};
  EXPECT_EQ(sec::AllowedSids(*own, sec::kFileReadData), both);
  EXPECT_EQ(sec::AllowedSids(*own, sec::kFileWriteData), both);
  // This comes from the P in "D:P", which keeps entries of the parent folder from being inherited.
  EXPECT_TRUE(own->dacl_protected);
  EXPECT_EQ(own->owner, alice_) << "the owner is left as it was";

  // old.txt was there before the call, so this shows that the inheritable (OICI) entries also
  // reach existing files and not only new ones.
  auto content = sec::GetNamedSecurityInfo("C:\\Shared\\dir\\old.txt");
  ASSERT_TRUE(content);
  EXPECT_EQ(sec::AllowedSids(*content, sec::kFileWriteData), both);
  EXPECT_FALSE(content->HasOwnAccessList()) << "the content inherits it";
  EXPECT_EQ(sec::ShowFileSecurity(machine_.Root(), "C:\\Shared").value_or(""), *parent_before)
      << "nothing above the folder changes";

  // The descriptor text is a constant that has just worked, so the failure here comes from setting
  // the list on a path that does not exist.
  auto missing = SetPermissionsForAllUsers("C:/Shared/nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error())) << missing.error().Message();
}

}  // namespace
}  // namespace users
