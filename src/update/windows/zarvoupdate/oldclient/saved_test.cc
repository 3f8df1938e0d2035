// What the migration keeps for the users in the users folder, and what it
// refuses to trust or follow there.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/strings/quote/quote.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/testing/oldclient_fixture.h"
#include "update/windows/zarvoupdate/oldclient/store.h"

namespace oldclient::internal {
namespace {

namespace fs = platform::fs;
namespace registry = platform::registry;
namespace sec = platform::security;

// Calls the save and restore steps directly, without an uninstaller between them, so that each
// test can arrange the users folder as a run might find it.
class SavedTest : public oldclient::testing::OldClientTest {
 protected:
  // Dereferences the brand's older client data, so it suits only a brand that has some.
  [[nodiscard]] const whitelabels::WhitelabelOldDesktopData Old() const { return *Brand().OldAppConfig(); }
  [[nodiscard]] std::vector<users::WindowsUser> All() const { return {User("alice"), User("bob"), User("carol")}; }
  // A .regdata file as the save step writes it.
  void SaveRegdata(const std::string& name, std::string_view json) const {
    // A failed ASSERT leaves just this helper: the calling test is marked as failed but still runs
    // on.
    auto users = PrepareUsersFolder(Brand());
    ASSERT_TRUE(users) << users.error().Message();
    // Goes through the same functions as the save step, so the file has the owner and the access
    // list of its own that restoring asks for.
    ASSERT_TRUE(CreateProtectedFile(users->folder, name + ".regdata", ProtectedRecord(Sid(name)), json));
  }
};

TEST_F(SavedTest, RestoreTakesEveryTrustedFileAndDeletesEachWhateverTheOutcome) {
  // Alice is restored as well: unlike saving, RestoreRegistryData takes no SID to leave out.
  SaveRegdata("alice", R"({"Token":"alice-from-earlier-run"})");
  // Passes the checks on owner and access list and fails only when its content is read as a
  // registry tree.
  SaveRegdata("bob", "not json");
  // carol's file was put there by carol herself: she owns it.
  SaveRegdata("carol", R"({"Token":"planted"})");
  // Only the owner changes. The file keeps its own access list, so the refusal has to come from
  // the owner check in OpenTrustedFile.
  ASSERT_TRUE(sec::SetNamedSecurityInfo(UsersEntry("carol.regdata"), sec::kOwnerSecurityInformation,
                                        {.owner = Sid("carol")}));

  // Succeeds although two of the three users fail, because a single user's failure is logged and
  // the loop goes on.
  ASSERT_TRUE(RestoreRegistryData(Old(), Brand(), All()));

  EXPECT_EQ(ReadSettings("alice"), "alice-from-earlier-run");
  EXPECT_EQ(ReadSettings("bob"), "<missing>");
  EXPECT_EQ(ReadSettings("carol"), "<missing>") << "a file a user owns is never restored";
  EXPECT_TRUE(log_.Contains("could not restore registry data for user bob => " + Sid("bob")));
  EXPECT_TRUE(log_.Contains("could not restore registry data for user carol => " + Sid("carol")));
  for (const char* name : {"alice", "bob", "carol"}) {
    EXPECT_FALSE(Exists(UsersEntry(std::string(name) + ".regdata"))) << name;
  }
}

TEST_F(SavedTest, AFileWithoutItsOwnRecordIsNotRestored) {
  ASSERT_TRUE(PrepareUsersFolder(Brand()));
  // Written straight into a properly prepared folder, the file merely inherits its access list.
  // RestoreTrusted wants one set on the file itself, but the file is deleted all the same.
  machine_.WriteFile(UsersEntry("bob.regdata"), R"({"Token":"planted"})");
  ASSERT_TRUE(RestoreRegistryData(Old(), Brand(), All()));
  EXPECT_EQ(ReadSettings("bob"), "<missing>");
  EXPECT_FALSE(Exists(UsersEntry("bob.regdata")));
}

TEST_F(SavedTest, SaveFailsOnlyOnAnEmptyFolderName) {
  whitelabels::WhitelabelConfig config = Brand().Config();
  // Two blanks rather than an empty text: the name is trimmed before it is checked. The data
  // folder's name is checked before the registry name, which decides the message expected below.
  config.old_organization_name = "  ";
  const whitelabels::Whitelabel blank(config);
  auto saved = SaveAppDataForAllUsers(*blank.OldAppConfig(), blank, All(), "");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "old app data folder is empty");
}

TEST_F(SavedTest, AccountNamesThatAreNoSingleComponentAreSkipped) {
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "bob's settings");
  WriteSettings("bob", "bob-token");
  // Names that climb or contain a separator, device names (reserved even with an extension, as in
  // lpt1.txt), a drive, and a trailing dot, which Windows drops.
  const std::vector<std::string> bad = {"..", ".", "x\\..\\..\\Windows", "a/b", "CON", "lpt1.txt", "c:", "name."};
  std::vector<users::WindowsUser> all;
  for (const auto& name : bad) {
    // Each entry keeps bob's SID, and he has settings and data to save, so nothing but the name
    // can stop it.
    users::WindowsUser user = User("bob");
    user.name = name;
    all.push_back(user);
  }
  // Blank names are dropped before UsableName is asked, and that is why no line is logged for this
  // one.
  all.push_back(users::WindowsUser{.name = "   ", .sid = Sid("carol")});

  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), all, Sid("alice")));

  for (const auto& name : bad) {
    EXPECT_TRUE(log_.Contains("account name " + quote::Quote(name) + " cannot name a file")) << name;
  }
  EXPECT_FALSE(log_.Contains("\"   \"")) << "a blank name is passed over without a word";
  auto entries = fs::ReadDir(testing::kUsers);
  ASSERT_TRUE(entries);
  // The users folder is prepared before the loop over the users, so it exists but must have stayed
  // empty.
  EXPECT_TRUE(entries->empty());
  // Where a copy for the name ".." would have landed: users\.. is the brand's folder itself.
  EXPECT_FALSE(Exists("C:\\ProgramData\\KestruneCloud\\settings.ini"));
  EXPECT_FALSE(Exists("C:\\Windows\\settings.ini"));
}

TEST_F(SavedTest, PlantedLinksInTheUsersFolderAreRemovedNotWrittenThrough) {
  machine_.WriteFile("C:\\Target\\keep.txt", "outside");
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "bob's settings");
  WriteSettings("bob", "bob-token");
  // Creates the users folder by a plain write, so that the links below have a place to stand.
  machine_.WriteFile(UsersEntry("placeholder"), "");
  // The three links take the names of everything saved for bob: the copy, the settings file and
  // the marker. The marker's target does not exist, so writing through that link would create
  // C:\Target\marker.
  ASSERT_TRUE(fs::CreateJunction(UsersEntry("bob"), "C:\\Target"));
  ASSERT_TRUE(fs::CreateSymbolicLink(UsersEntry("bob.regdata"), "C:\\Target\\keep.txt"));
  ASSERT_TRUE(fs::CreateSymbolicLink(UsersEntry("bob.autostart"), "C:\\Target\\marker"));

  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), {User("bob")}, Sid("alice")));

  EXPECT_EQ(machine_.ReadFile("C:\\Target\\keep.txt"), "outside");
  EXPECT_FALSE(Exists("C:\\Target\\Kestrune"));
  EXPECT_FALSE(Exists("C:\\Target\\marker"));
  for (const char* entry : {"bob", "bob.regdata", "bob.autostart"}) {
    // Lstat describes the entry itself and not what it points to, so a link left in place would
    // show.
    auto info = fs::Lstat(UsersEntry(entry));
    ASSERT_TRUE(info) << entry;
    EXPECT_FALSE(info->IsReparsePoint()) << entry;
  }
  EXPECT_EQ(machine_.ReadFile(UsersEntry("bob\\settings.ini")), "bob's settings");
  EXPECT_EQ(Record(UsersEntry("bob.regdata")).owner, sec::kSidAdministrators);
}

TEST_F(SavedTest, AUsersOrBrandFolderThatIsALinkIsReplacedAndNothingIsWrittenThroughIt) {
  machine_.WriteFile("C:\\Target\\keep.txt", "outside");
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "bob's settings");
  // Here the brand's folder is real and only users is a link; the second half makes the brand's
  // folder the link.
  ASSERT_TRUE(fs::MkdirAll("C:\\ProgramData\\KestruneCloud"));
  ASSERT_TRUE(fs::CreateJunction(testing::kUsers, "C:\\Target"));

  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), {User("bob")}, Sid("alice")));
  EXPECT_FALSE(Exists("C:\\Target\\bob"));
  EXPECT_TRUE(fs::Lstat(testing::kUsers)->IsDir());
  EXPECT_TRUE(Exists(UsersEntry("bob.autostart")));

  // Clears what the first half saved, since the junction needs the name to be free.
  ASSERT_TRUE(fs::RemoveAll("C:\\ProgramData\\KestruneCloud"));
  ASSERT_TRUE(fs::CreateJunction("C:\\ProgramData\\KestruneCloud", "C:\\Target"));
  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), {User("bob")}, Sid("alice")));
  EXPECT_FALSE(Exists("C:\\Target\\users"));
  EXPECT_FALSE(fs::Lstat("C:\\ProgramData\\KestruneCloud")->IsReparsePoint()) << "the link is removed as a link";
  EXPECT_EQ(machine_.ReadFile(UsersEntry("bob\\settings.ini")), "bob's settings");
}

TEST_F(SavedTest, ABrandFolderAStandardUserMadeIsTakenBackBeforeTheUsersFolderIsMadeInIt) {
  // From here the machine acts as bob without administrator rights, so the folder made next is
  // his.
  machine_.RunAs(Sid("bob"), false);
  ASSERT_TRUE(fs::MkdirAll("C:\\ProgramData\\KestruneCloud"));
  // Checks the starting point: were bob not the owner, the checks below would prove nothing about
  // taking the folder back.
  ASSERT_EQ(Record("C:\\ProgramData\\KestruneCloud").owner, Sid("bob"));
  machine_.RunAs(Sid("alice"), true);

  auto users = PrepareUsersFolder(Brand());
  ASSERT_TRUE(users) << users.error().Message();

  const auto brand = Record("C:\\ProgramData\\KestruneCloud");
  // A folder's owner may rewrite its access list whatever that list says, so correcting the list
  // alone would not be enough.
  EXPECT_EQ(brand.owner, sec::kSidAdministrators) << "bob could change the users folder's place";
  EXPECT_TRUE(brand.dacl_protected);
  EXPECT_EQ(Record(testing::kUsers).owner, sec::kSidAdministrators);
}

TEST_F(SavedTest, AUsersFolderThatCannotBeMadeIsLoggedAndEveryUserIsStillGoneThrough) {
  machine_.WriteFile("C:\\Target\\keep.txt", "outside");
  machine_.WriteFile("C:\\Users\\bob\\AppData\\Roaming\\Kestrune\\settings.ini", "bob's settings");
  WriteSettings("bob", "bob-token");
  // A link above the brand's folder, which a run never removes.
  ASSERT_TRUE(fs::Rename("C:\\ProgramData", "C:\\ProgramData.real"));
  // ProgramData itself is now the link, so PrepareUsersFolder fails each time it is tried: once
  // before the loop and again for bob and for carol.
  ASSERT_TRUE(fs::CreateJunction("C:\\ProgramData", "C:\\Target"));

  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), All(), Sid("alice")));

  EXPECT_TRUE(log_.Contains("could not create directory "));
  // Carol's line comes from the folder's failure too; the loop does not get as far as looking for
  // her settings key.
  for (const char* name : {"bob", "carol"}) {
    EXPECT_TRUE(log_.Contains(fmt::format("could not save registry data for user {} => {} ", name, Sid(name))))
        << name;
  }
  EXPECT_FALSE(log_.Contains("for user alice")) << "the asking user is left out";
  auto target = fs::ReadDir("C:\\Target");
  ASSERT_TRUE(target);
  // The one entry is keep.txt, written above.
  EXPECT_EQ(target->size(), 1U) << "nothing written through the link";
}

TEST_F(SavedTest, DataReachedThroughALinkInTheProfileIsNotCopied) {
  // Both links lead to this folder: bob's stands in the middle of the path, at Roaming, and
  // carol's at its last part, Kestrune.
  machine_.WriteFile("C:\\Secret\\Kestrune\\secret.txt", "secret");
  ASSERT_TRUE(fs::RemoveAll("C:\\Users\\bob\\AppData\\Roaming"));
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\bob\\AppData\\Roaming", "C:\\Secret"));
  // Makes sure that carol's Roaming is a real folder, so that only the last part of her path is a
  // link.
  machine_.WriteFile("C:\\Users\\carol\\AppData\\Roaming\\placeholder", "");
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\carol\\AppData\\Roaming\\Kestrune", "C:\\Secret\\Kestrune"));

  ASSERT_TRUE(SaveAppDataForAllUsers(Old(), Brand(), {User("bob"), User("carol")}, Sid("alice")));

  // With no data folder found under Roaming or Local, SaveUser returns before it creates the
  // copy's folder or the marker.
  EXPECT_FALSE(Exists(UsersEntry("bob")));
  EXPECT_FALSE(Exists(UsersEntry("carol")));
  EXPECT_FALSE(Exists(UsersEntry("bob.autostart")));
  EXPECT_TRUE(log_.Contains("skipping link"));
}

}  // namespace
}  // namespace oldclient::internal
