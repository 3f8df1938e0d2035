// The migration off the older client on a scratch machine where it is
// installed for three users.
#include "update/windows/zarvoupdate/oldclient/oldclient.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "testing/records.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/testing/oldclient_fixture.h"
#include "whitelabels/config.h"

namespace oldclient {
namespace {

namespace registry = platform::registry;
namespace sec = platform::security;
using localpath::LPath;

// Calls value() unchecked, so it is meant for fixed texts known to convert.
LPath Path(std::string_view text) { return localpath::NewFromPublicString(text).value(); }

class UninstallTest : public testing::OldClientTest {
 protected:
  // Settings and data for bob (under Roaming) and carol (under Local only,
  // and no settings key); alice's own settings.
  void GiveUsersData() const {
    WriteSettings("alice", "alice-token");
    WriteSettings("bob", "bob-token");
    // The data folder is the outer Kestrune, so bob's copy keeps the inner one and ends up as
    // users\bob\Kestrune\settings.ini. Carol's file lies directly in hers and becomes
    // users\carol\cache.db.
    machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\Kestrune\\settings.ini", "bob's settings");
    machine_.WriteFile("C:\\Users\\carol\\AppData\\Local\\Kestrune\\cache.db", "carol's cache");
    machine_.WriteFile("C:\\Users\\alice\\AppData\\Roaming\\Kestrune\\mine.ini", "alice's");
  }

  // Enters below UninstallOldClient with alice as the asking user and the install root passed in.
  // The public function needs the root of the running program, which here lies outside the
  // simulated machine.
  errors::Status Run() const {
    return internal::UninstallOldClientFor(Brand(), Sid("alice"), User("alice"), Path(testing::kInstallRoot));
  }
};

TEST_F(UninstallTest, OtherUsersSettingsAndDataSurviveAndTheProgramFolderGoesAtReboot) {
  // The argument is the exit code the uninstaller will end with; 0 lets the migration go on to
  // restoring and scheduling.
  InstallOldClient(0);
  GiveUsersData();
  // This process would not end by itself, so its end can be put down to the migration.
  auto running = platform::process::CreateProcess(std::string(testing::kOldExe),
                                                  std::string(testing::kOldExe) + " --sleep-forever");
  ASSERT_TRUE(running) << running.error().Message();

  ASSERT_TRUE(Run());

  EXPECT_EQ(platform::process::WaitForSingleObject(running->process, 10000).value_or(0),
            platform::process::kWaitObject0)
      << "the running old client was stopped";
  // The file beside the uninstaller holds the arguments it was run with, one per line. The
  // switches keep an Inno Setup uninstaller from showing windows or message boxes and from
  // restarting the machine.
  EXPECT_EQ(machine_.ReadFile(std::string(testing::kUninstaller) + ".args"),
            "/SILENT\n/VERYSILENT\n/NORESTART\n/SUPPRESSMSGBOXES\n");
  auto launches = testing_support::Launches(machine_);
  auto uninstaller = std::find_if(launches.begin(), launches.end(),
                                  [](const auto& l) { return l["exe"] == testing::kUninstaller; });
  ASSERT_NE(uninstaller, launches.end());
  EXPECT_TRUE((*uninstaller)["hidden"].template get<bool>());

  EXPECT_EQ(ReadSettings("bob"), "bob-token") << "removed by the uninstaller, restored afterwards";
  // The restore step deletes each .regdata file after use, while the copied data folder stays
  // under users.
  EXPECT_FALSE(Exists(UsersEntry("bob.regdata")));
  EXPECT_EQ(machine_.ReadFile(UsersEntry("bob\\Kestrune\\settings.ini")), "bob's settings");
  EXPECT_EQ(machine_.ReadFile(UsersEntry("carol\\cache.db")), "carol's cache") << "copied from AppData\\Local";
  // The marker is written as the last step of saving a user, after the copy succeeded, so it
  // stands for carol too although her settings could not be saved.
  EXPECT_TRUE(Exists(UsersEntry("bob.autostart")));
  EXPECT_TRUE(Exists(UsersEntry("carol.autostart")));
  // Carol has no settings key to export. That failure is logged and her data is copied all the
  // same.
  EXPECT_TRUE(log_.Contains("could not save registry data for user carol => " + Sid("carol")));
  EXPECT_FALSE(Exists(UsersEntry("alice"))) << "the asking user's data stays where it is";
  EXPECT_FALSE(Exists(UsersEntry("alice.autostart")));
  EXPECT_EQ(ReadSettings("alice"), "alice-token");

  auto users = Record(testing::kUsers);
  EXPECT_TRUE(users.HasOwnAccessList());
  EXPECT_EQ(users.owner, sec::kSidAdministrators);
  // The whole list is compared, so one more account allowed to write into users would fail the
  // test.
  EXPECT_EQ(sec::AllowedSids(users, sec::kFileWriteData),
            (std::vector<std::string>{sec::kSidAdministrators, sec::kSidLocalSystem}));
  // One entry of each kind: the copy's top folder, a file deep inside it that gets its record from
  // ProtectBelow, and the marker. Each adds bob to the two administrative accounts, and nobody
  // else.
  for (const char* entry : {"bob", "bob\\Kestrune\\settings.ini", "bob.autostart"}) {
    auto record = Record(UsersEntry(entry));
    EXPECT_EQ(sec::AllowedSids(record, sec::kFileReadData), (std::vector<std::string>{sec::kSidAdministrators, sec::kSidLocalSystem, Sid("bob")}))
        << entry;
  }

  // Windows carries out these deletions in order and removes a folder only when it is empty, so
  // the program folder has to come last. The listed text has its backslashes doubled, hence four
  // in the literal.
  auto pending = PendingDeletes();
  ASSERT_FALSE(pending.empty());
  EXPECT_NE(pending.back().find("Program Files (x86)\\\\Kestrune"), std::string::npos) << pending.back();
  EXPECT_TRUE(log_.Contains("uninstaller completed ok"));
}

TEST_F(UninstallTest, FailingUninstallerKeepsWhatWasSavedAndReturnsItsError) {
  InstallOldClient(1);
  GiveUsersData();

  auto ran = Run();

  ASSERT_FALSE(ran);
  // The returned error is made from the exit code; what the uninstaller printed goes to the log
  // alone.
  EXPECT_EQ(ran.error().Message(), "exit status 1");
  EXPECT_TRUE(log_.Contains("uninstaller completed with error => uninstaller says goodbye"));
  EXPECT_TRUE(Exists(UsersEntry("bob.regdata"))) << "kept for a later run";
  EXPECT_TRUE(Exists(UsersEntry("bob.autostart")));
  // The uninstaller removed bob's key although it ended with 1, so the .regdata file checked above
  // is now what holds his settings.
  EXPECT_EQ(ReadSettings("bob"), "<missing>") << "nothing restored";
  EXPECT_TRUE(PendingDeletes().empty()) << "nothing scheduled";
}

TEST_F(UninstallTest, WithoutARecordOnlyTheCurrentUserIsCleanedUp) {
  // InstallOldClient is not called, so there is no uninstall record at all. That is no error:
  // alice's leftovers go, bob's folder stays, and the save step, which would create users, does
  // not run.
  GiveUsersData();
  ASSERT_TRUE(Run());
  EXPECT_FALSE(HasOldClientToUninstall(Brand()));
  EXPECT_FALSE(Exists("C:\\Users\\alice\\AppData\\Roaming\\Kestrune"));
  EXPECT_TRUE(Exists("C:\\Users\\bob\\AppData\\Roaming\\Kestrune"));
  EXPECT_FALSE(Exists(testing::kUsers));
  EXPECT_TRUE(testing_support::Launches(machine_).empty());
}

TEST_F(UninstallTest, ARecordWithoutUninstallStringIsAnErrorAfterTheOldClientWasStopped) {
  InstallOldClient(0);
  auto key = registry::Key::OpenKey(registry::HKLM, Brand().OldAppConfig()->OldAppRegistryRoot(),
                                    registry::KEY_ALL_ACCESS);
  ASSERT_TRUE(key);
  // The key stays and just this value goes. Unlike a wholly absent record, which leads to cleanup
  // and success, a record that cannot be read fails the migration, though HasOldClientToUninstall
  // answers false to both.
  ASSERT_TRUE(key->DeleteValue("UninstallString"));

  EXPECT_FALSE(HasOldClientToUninstall(Brand()));
  auto ran = Run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Code(), platform::kErrorFileNotFound);
  // The line is logged although reading the record failed, which shows that stopping the old
  // client comes first.
  EXPECT_TRUE(log_.Contains("Killing old client processes if running (" + std::string(testing::kOldExe) + ")"));
  EXPECT_FALSE(Exists(std::string(testing::kUninstaller) + ".args"));
}

TEST_F(UninstallTest, ABrandWithoutAnOlderClientDoesNothing) {
  InstallOldClient(0);
  // The older client on the machine belongs to the fixture's brand; this other brand has none
  // configured and must leave it alone.
  auto config = whitelabels::LoadWhitelabelConfig("bralwick");
  ASSERT_TRUE(config);
  const whitelabels::Whitelabel brand(std::move(*config));

  EXPECT_FALSE(HasOldClientToUninstall(brand));
  EXPECT_TRUE(internal::UninstallOldClientFor(brand, Sid("alice"), User("alice"), Path(testing::kInstallRoot)));
  CleanupOldAppData(brand);
  EXPECT_TRUE(testing_support::Launches(machine_).empty());
  // Three calls, two lines: UninstallOldClientFor logs nothing for such a brand, and
  // CleanupOldAppData stops after its opening line.
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"HasOldClientToUninstall: false", "CleanupOldAppData"}));
}

TEST_F(UninstallTest, ACrashInsideIsReturnedAsAnError) {
  InstallOldClient(0);
  // This test program lies outside the machine, so the updater's install
  // root cannot be made a path: an unrecoverable error.
  auto ran = UninstallOldClient(Brand(), Sid("alice"));
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Message().starts_with("recovered in UninstallOldClient: ")) << ran.error().Message();
  EXPECT_TRUE(log_.Contains("Recovered in UninstallOldClient.args"));
}

TEST_F(UninstallTest, MarkAsUninstalledSetsTheMachineValue) {
  MarkAsUninstalled();
  auto key = registry::Key::OpenKey(registry::HKLM, "Software\\KestruneCloud\\Services\\Update", registry::KEY_READ);
  ASSERT_TRUE(key);
  // A value that cannot be read becomes 0 and so fails the comparison with 1.
  EXPECT_EQ(key->GetIntegerValue("fallbackUninstall").value_or(0), 1U);
  EXPECT_TRUE(log_.Contains("set HKLM fallbackUninstall=1"));
}

}  // namespace
}  // namespace oldclient
