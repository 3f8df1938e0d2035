// Which folder the boot-time deletion takes, and where every user's AppData
// lies: pure decisions on paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/windows/zarvoupdate/uninstall/internal.h"

namespace uninstall {
namespace {

using localpath::LPath;

// Builds a path from its backslash form; String() gives that form back, so the expected values are
// written with backslashes too.
LPath Path(std::string_view windows) { return localpath::NewFromAbsolute(windows); }

TEST(UninstallRootTest, ParentOfUpdateOnlyWhenItIsTheBrandsOwnFolder) {
  // A fixed list stands in for the account's known folders, which keeps the outcome independent of
  // the machine running the test.
  const std::vector<LPath> system{Path("C:\\Program Files"), Path("C:\\Windows"), Path("C:\\ProgramData")};
  struct Case {
    const char* root;
    const char* brand_folder;
    const char* scheduled;
  };
  // The parent is chosen only when each check passes. C:\Zarvocloud\Update gives C:\Zarvocloud, as
  // that folder still has the drive above it, while the parent of C:\Update is the drive root and
  // is refused before names are compared. The result keeps the spelling of the given root, hence
  // ZARVOCLOUD in capitals.
  for (const Case& c : {
           Case{"C:\\Program Files\\Zarvocloud\\Update", "Zarvocloud", "C:\\Program Files\\Zarvocloud"},
           // The brand's folder is found as Windows finds names; "Update" is not.
           Case{"C:\\Program Files\\ZARVOCLOUD\\Update", "Zarvocloud", "C:\\Program Files\\ZARVOCLOUD"},
           Case{"C:\\Program Files\\Zarvocloud\\update", "Zarvocloud", "C:\\Program Files\\Zarvocloud\\update"},
           Case{"C:\\Program Files\\Zarvocloud\\UPDATE", "Zarvocloud", "C:\\Program Files\\Zarvocloud\\UPDATE"},
           Case{"C:\\Program Files\\Zarvocloud", "Zarvocloud", "C:\\Program Files\\Zarvocloud"},
           Case{"C:\\Program Files\\Other\\Update", "Zarvocloud", "C:\\Program Files\\Other\\Update"},
           Case{"C:\\Zarvocloud\\Update", "Zarvocloud", "C:\\Zarvocloud"},
           Case{"C:\\Update", "Zarvocloud", "C:\\Update"},
           Case{"C:\\Update", "C", "C:\\Update"},
           Case{"\\\\server\\share\\Update", "share", "\\\\server\\share\\Update"},
           Case{"\\\\server\\share\\Zarvocloud\\Update", "Zarvocloud", "\\\\server\\share\\Zarvocloud"},
           // A brand named like a system folder never takes that folder along.
           Case{"C:\\Windows\\Update", "Windows", "C:\\Windows\\Update"},
           Case{"C:\\Program Files\\Update", "Program Files", "C:\\Program Files\\Update"},
       }) {
    EXPECT_EQ(uninstallRootFor(Path(c.root), c.brand_folder, system).String(), c.scheduled) << c.root;
  }
}

TEST(UsersAppdataTest, ProfilesFolderAndNamesComeFromTheUsersAppdata) {
  struct Case {
    const char* appdata;
    const char* profiles;
    const char* appdata_name;
    const char* roaming_name;
  };
  // Counting is from the end: C:, Users, alice, AppData, Roaming gives the last two as names,
  // drops alice, and joins the rest to C:\Users. The names are not fixed, as the Daten\Wandernd
  // case shows. A share path splits into two empty components first, which become its leading
  // backslashes again.
  for (const Case& c : {
           Case{"C:\\Users\\alice\\AppData\\Roaming", "C:\\Users", "AppData", "Roaming"},
           Case{"D:\\Profiles\\bob\\Daten\\Wandernd", "D:\\Profiles", "Daten", "Wandernd"},
           Case{"C:\\Home\\Users\\alice\\AppData\\Roaming", "C:\\Home\\Users", "AppData", "Roaming"},
           Case{"\\\\server\\share\\Users\\alice\\AppData\\Roaming", "\\\\server\\share\\Users", "AppData", "Roaming"},
       }) {
    users::WindowsUser user;
    user.appdata = Path(c.appdata);
    auto folders = getUsersAppdata(user);
    ASSERT_TRUE(folders) << c.appdata << ": " << folders.error().Message();
    EXPECT_EQ(folders->profiles.String(), c.profiles) << c.appdata;
    EXPECT_EQ(folders->appdata, c.appdata_name) << c.appdata;
    EXPECT_EQ(folders->roaming, c.roaming_name) << c.appdata;
  }
}

TEST(UsersAppdataTest, PathsThatFormNoProfilesFolderAreRefused) {
  // A share path needs one folder more than these give: the components before the last three of
  // //server/share/alice/AppData/Roaming are just \\server\share, which has no parent.
  // /Users/alice/AppData/Roaming starts with a single empty component, so its profiles folder
  // \Users is on neither a drive nor a share. C:x fails because a drive is exactly a letter and a
  // colon.
  for (const char* raw : {
           "",                                 // no user folder at all
           "C:/AppData/Roaming",               // three components
           "C:/alice/AppData/Roaming",         // the drive root
           "C:/",                              // a root
           "//server/share/alice/AppData/Roaming",  // the share root
           "C:/Users/alice/AppData/Roaming/",  // no Roaming name
           "C:/Users/alice/AppData/..",        // nor here
           "C:/Users/../alice/AppData/Roaming",
           "C:/Users//alice/AppData/Roaming",
           "Users/alice/AppData/Roaming",      // neither on a drive nor on a share
           "C:x/Users/alice/AppData/Roaming",
           "/Users/alice/AppData/Roaming",
       }) {
    users::WindowsUser user;
    // Given in raw '/' form and not through Path, since the cases turn on details such as a
    // trailing slash or a doubled one.
    user.appdata = LPath::FromRaw(raw);
    auto folders = getUsersAppdata(user);
    ASSERT_FALSE(folders) << raw << " gave " << folders->profiles.String();
    // Only the common beginning is compared, so a case may be refused for a different reason
    // without failing here.
    EXPECT_TRUE(folders.error().Message().starts_with("cannot form the profiles folder of")) << raw;
  }
}

}  // namespace
}  // namespace uninstall
