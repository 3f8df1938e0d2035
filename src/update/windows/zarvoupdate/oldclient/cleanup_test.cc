// Cleaning up after the older client, and the pieces the migration relies
// on: the uninstall record, the old client's programs and the program folder
// guard.
#include <gtest/gtest.h>

#include "pkg/settingsimport/patcholdclient/patcholdclient.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "testing/scoped_env.h"
#include "update/windows/zarvoupdate/innosetup/innosetup.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/store.h"
#include "update/windows/zarvoupdate/oldclient/testing/oldclient_fixture.h"
#include "whitelabels/config.h"

namespace oldclient::internal {
namespace {

namespace fs = platform::fs;
namespace registry = platform::registry;
using localpath::LPath;

// Runs the cleanup and its helpers against the fixture's machine, then checks what is gone and, as
// closely, what is still there. The cleanup tests plant files, links and registry values, call
// CleanupOldAppDataAndRegistryFor for bob and look at the remains and the log. The later tests
// call the lookups that the cleanup and migration build on: the uninstall record, the old program
// paths and WhyNotRemovable.
LPath Path(std::string_view text) { return localpath::NewFromPublicString(text).value(); }

class CleanupTest : public oldclient::testing::OldClientTest {
 protected:
  // Starts with the user's SID, so the path is only good below HKU. It has to name the same key as
  // the SID and reg::layout::kRunKey joined in the cleanup.
  [[nodiscard]] std::string RunKey(const std::string& name) const {
    return Sid(name) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  }
};

TEST_F(CleanupTest, RemovesTheUsersLeftoversButNotWhatALinkLeadsTo) {
  InstallOldClient(0);
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "x");
  machine_.WriteFile("C:\\Secret\\secret.txt", "secret");
  // This file brings the Local folder into being, which the junction is then created in.
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Local\\placeholder", "");
  // The data folder itself is a link here: StatEntry reports a reparse point, and RemoveTree must
  // take the link away without entering C:\Secret.
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\bob\\AppData\\Local\\Kestrune", "C:\\Secret"));
  machine_.WriteFile(UsersEntry("bob\\Kestrune\\settings.ini"), "x");
  machine_.WriteFile(UsersEntry("bob.autostart"), "");
  // Another user's marker, to show that the cleanup goes by the name of the user it was given.
  machine_.WriteFile(UsersEntry("carol.autostart"), "");
  // The key is made two levels deep because the cleanup deletes Software\Kestrune, which works
  // only if subkeys go with it.
  auto own = registry::Key::CreateKey(registry::HKCU, "Software\\Kestrune\\Kestrune", registry::KEY_ALL_ACCESS);
  ASSERT_TRUE(own);
  auto run = registry::Key::CreateKey(registry::HKU, RunKey("bob"), registry::KEY_ALL_ACCESS);
  ASSERT_TRUE(run);
  // Quotes, an argument and odd letter case are deliberate: the cleanup lowers both texts and
  // looks for the program's path anywhere in the value.
  ASSERT_TRUE(run->first.SetStringValue("Kestrune", "\"c:\\program files (x86)\\kestrune\\KESTRUNE.EXE\" -autostart"));
  ASSERT_TRUE(run->first.SetStringValue("Other", "C:\\Other\\app.exe"));
  // A number cannot be read as a string, so the cleanup must skip this value and carry on.
  ASSERT_TRUE(run->first.SetDWordValue("Number", 1));

  CleanupOldAppDataAndRegistryFor(Brand(), *Brand().OldAppConfig(), User("bob"));

  EXPECT_FALSE(registry::Key::OpenKey(registry::HKCU, "Software\\Kestrune", registry::KEY_READ));
  EXPECT_FALSE(Exists("C:\\Users\\bob\\AppData\\Roaming\\Kestrune"));
  EXPECT_FALSE(Exists("C:\\Users\\bob\\AppData\\Local\\Kestrune"));
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\secret.txt"), "secret");
  EXPECT_FALSE(Exists(UsersEntry("bob")));
  EXPECT_FALSE(Exists(UsersEntry("bob.autostart")));
  EXPECT_TRUE(Exists(UsersEntry("carol.autostart")));
  auto names = run->first.ReadValueNames();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Other", "Number"}));
  EXPECT_TRUE(log_.Contains("cleanup: removed Run entry \"Kestrune\" =>"));
}

// Links planted in the users folder in place of bob's copy and marker are
// removed as links; what they lead to stays.
TEST_F(CleanupTest, LinksPlantedAsTheSavedCopyOrMarkerAreRemovedAsLinks) {
  machine_.WriteFile("C:\\Target\\bob\\keep.txt", "outside");
  machine_.WriteFile("C:\\Target\\marker", "outside");
  // Nothing has been written to the users folder yet, so it must be made before links can be put
  // in it.
  ASSERT_TRUE(fs::MkdirAll(testing::kUsers));
  ASSERT_TRUE(fs::CreateJunction(UsersEntry("bob"), "C:\\Target\\bob"));
  ASSERT_TRUE(fs::CreateSymbolicLink(UsersEntry("bob.autostart"), "C:\\Target\\marker"));

  CleanupOldAppDataAndRegistryFor(Brand(), *Brand().OldAppConfig(), User("bob"));

  EXPECT_FALSE(Exists(UsersEntry("bob")));
  EXPECT_FALSE(Exists(UsersEntry("bob.autostart")));
  EXPECT_EQ(machine_.ReadFile("C:\\Target\\bob\\keep.txt"), "outside");
  EXPECT_EQ(machine_.ReadFile("C:\\Target\\marker"), "outside");
}

// A standard user's own run may not list the users folder; his saved copy
// and marker, which are his to delete, still go.
TEST_F(CleanupTest, AStandardUsersOwnRunRemovesHisSavedCopyAndMarker) {
  {
    // The inner scope lets go of the folder objects before the cleanup has to delete those
    // folders.
    auto users = PrepareUsersFolder(Brand());
    ASSERT_TRUE(users) << users.error().Message();
    // The same record, made for bob's SID, covers the copy and the marker, so that bob's own
    // rights are enough to delete them.
    const auto record = ProtectedRecord(Sid("bob"));
    auto copy = CreateProtectedFolder(users->folder, "bob", record);
    ASSERT_TRUE(copy) << copy.error().Message();
    ASSERT_TRUE(CreateProtectedFile(*copy, "settings.ini", record, "bob's copy"));
    ASSERT_TRUE(CreateProtectedFile(users->folder, "bob.autostart", record, ""));
    ASSERT_TRUE(CreateProtectedFile(users->folder, "carol.autostart", ProtectedRecord(Sid("carol")), ""));
  }
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "x");
  // Without elevation, opening the users folder fails with a permission error, which sends
  // CleanupSaved to CleanupOwnSavedByPath.
  machine_.RunAs(Sid("bob"), false);

  CleanupOldAppDataAndRegistryFor(Brand(), *Brand().OldAppConfig(), User("bob"));

  // The checks run under an elevated account again, so that a missing entry means it was deleted
  // and not merely hidden from bob.
  machine_.RunAs(Sid("alice"), true);
  EXPECT_FALSE(Exists("C:\\Users\\bob\\AppData\\Roaming\\Kestrune"));
  EXPECT_FALSE(Exists(UsersEntry("bob"))) << log_.Lines().size();
  EXPECT_FALSE(Exists(UsersEntry("bob.autostart")));
  EXPECT_TRUE(Exists(UsersEntry("carol.autostart")));
}

TEST_F(CleanupTest, ABadAccountNameNeverReachesTheUsersFolder) {
  machine_.WriteFile("C:\\ProgramData\\KestruneCloud\\keep.txt", "brand data");
  machine_.WriteFile(UsersEntry("bob.autostart"), "");
  users::WindowsUser user = User("bob");
  // Joined to the users folder, ".." would mean its parent. UsableName must refuse it, and
  // CleanupSaved then returns before it opens any folder.
  user.name = "..";
  CleanupOldAppDataAndRegistryFor(Brand(), *Brand().OldAppConfig(), user);
  EXPECT_EQ(machine_.ReadFile("C:\\ProgramData\\KestruneCloud\\keep.txt"), "brand data");
  // The SID is still bob's, but saved data is found by account name alone, so his marker stays.
  EXPECT_TRUE(Exists(UsersEntry("bob.autostart")));
  EXPECT_TRUE(log_.Contains("cannot name a file"));
}

TEST_F(CleanupTest, TheUninstallRecordIsReadWithoutQuotes) {
  // No record is a success holding nullopt, not an error, so callers have to test both the result
  // and the optional inside it.
  EXPECT_EQ(innosetup::Get(Brand()).value(), std::nullopt) << "no record";
  InstallOldClient(0);
  auto record = innosetup::Get(Brand());
  ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().Message());
  EXPECT_EQ((*record)->uninstaller_path.String(), testing::kUninstaller);
  EXPECT_EQ((*record)->executable_path.String(), testing::kOldExe);
  EXPECT_EQ((*record)->program_files_path.String(), testing::kProgramFolder);
}

TEST_F(CleanupTest, TheSetupHelperIsTheFirstFileEndingInHelperExe) {
  InstallOldClient(0);
  // A folder whose name also ends in Helper.exe and sorts ahead of the file: the search must pass
  // over it, and must match the ending in any letter case.
  ASSERT_TRUE(fs::MkdirAll(std::string(testing::kProgramFolder) + "\\AHelper.exe"));
  machine_.WriteFile(std::string(testing::kProgramFolder) + "\\ASetupHELPER.EXE", "");
  auto helper = patcholdclient::GetOldClientSetupHelperPath(Brand());
  ASSERT_TRUE(helper) << helper.error().Message();
  EXPECT_EQ(helper->Base(), "ASetupHELPER.EXE");
}

TEST_F(CleanupTest, TheOldExecutableMustBeAnAbsolutePathOfAFile) {
  InstallOldClient(0);
  // In turn a quoted path, a bare file name and a full path with no file behind it. All three must
  // give the same not-found code; on such an error CleanupOldRunEntry returns without touching the
  // Run key.
  for (const std::string& value : {"\"" + std::string(testing::kOldExe) + "\"", std::string("Kestrune.exe"),
                                  std::string(testing::kProgramFolder) + "\\missing.exe"}) {
    WriteRecord({{"DisplayIcon", value}});
    auto exe = patcholdclient::GetOldClientExePath(Brand());
    ASSERT_FALSE(exe) << value;
    EXPECT_EQ(exe.error().Code(), platform::kErrorFileNotFound) << value;
  }
}

TEST_F(CleanupTest, KillingWithoutAnOlderClientReportsBothErrors) {
  // A brand without an old app config makes both path lookups fail.
  auto config = whitelabels::LoadWhitelabelConfig("bralwick");
  ASSERT_TRUE(config);
  auto killed = patcholdclient::KillPreviousAppIfRunning(whitelabels::Whitelabel(std::move(*config)));
  ASSERT_FALSE(killed);
  // The text shows that a failed helper lookup does not stop the exe lookup, and that the errors
  // are joined in that order.
  EXPECT_EQ(killed.error().Message(),
            "multiple errors: could not determine old client setup helper path: old app config is not available: "
            "could not determine old client exe path: old app config is not available");
}

TEST_F(CleanupTest, TheProgramFolderGuardRefusesRootsSystemFoldersAndTheUpdatersOwn) {
  // SystemFolders reads this variable from the environment, so it is set here to keep the (X86)
  // case independent of the machine running the test.
  const testing_support::ScopedEnv x86("ProgramFiles(x86)", "C:\\Program Files (x86)");
  const LPath install_root = Path(testing::kInstallRoot);
  struct Case {
    const char* folder;
    bool removable;
  };
  // The cases reach different checks. C:\Users is refused because it lies above a system folder
  // such as the profile. System32 is neither at nor above one, so the final Windows folder check
  // catches it. KestruneCloud lies below Program Files, which alone is allowed, and is refused for
  // holding the install root.
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Kestrune", true},
      {"C:\\Old Tools\\Kestrune", true},
      {"C:\\", false},
      {"C:\\Windows", false},
      {"C:\\windows\\System32", false},
      {"C:\\Program Files", false},
      {"C:\\PROGRAM FILES (X86)", false},
      {"C:\\ProgramData", false},
      {"C:\\Users", false},
      {"C:\\Program Files\\KestruneCloud", false},
  };
  for (const auto& c : cases) {
    auto why = WhyNotRemovable(Path(c.folder), install_root);
    EXPECT_EQ(!why.has_value(), c.removable) << c.folder << ": " << why.value_or("");
  }
}

}  // namespace
}  // namespace oldclient::internal
