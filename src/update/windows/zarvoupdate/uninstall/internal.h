// The steps behind the uninstallation, known to this package's sources and
// tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace uninstall {

// The folder scheduled for deletion at the next boot: the install root
// (executable::GetRootpath), or its parent when the root's last component is
// exactly "Update" and the parent is the brand's own folder
// (uninstallRootFor with the brand's DataFolderName and the known system
// folders of the calling account that can be read). Fails as GetRootpath.
[[nodiscard]] localpath::LPath getUninstallRoot();

// `root`'s parent when the last component of `root` is exactly "Update"
// (letter case included) and the parent is named `brand_folder` (compared as
// Windows compares names), is no drive or share root and is none of
// `system_folders`; `root` itself otherwise. Never fails.
[[nodiscard]] localpath::LPath uninstallRootFor(const localpath::LPath& root, std::string_view brand_folder,
                                                const std::vector<localpath::LPath>& system_folders);

// Where every user's roaming AppData lies, read from one user's.
struct UsersAppdata {
  localpath::LPath profiles;  // C:/Users
  std::string appdata;        // AppData
  std::string roaming;        // Roaming
};

// Splits the user's Appdata ('/' form, C:/Users/name/AppData/Roaming) at
// '/': the last component is the Roaming folder name, the one before it the
// AppData folder name, and the components before the last three form the
// profiles folder. Fails with "cannot form the profiles folder of <Appdata>:
// <reason>" when there are fewer than four components, when the AppData or
// Roaming name is empty, "." or "..", when a component of the profiles
// folder is "." or "..", when the profiles folder is neither on a drive nor
// on a share, and when it would be a drive or share root.
[[nodiscard]] errors::Result<UsersAppdata> getUsersAppdata(const users::WindowsUser& user);

// RemoveAppdata for `user`'s profiles folder and the brand folder named
// `brand_folder`: for every entry of the profiles folder that is a folder
// and no link, in listing order, the path
// <profiles>\<entry>\<AppData>\<Roaming>\<brand_folder> is removed (links
// in it removed themselves; a failure ignored) and then scheduled for
// deletion at the next boot: "Scheduled <path> for deletion on reboot", or
// "Unable to set appdata to delete on next reboot <error>" (also when the
// folder is gone). A profile whose AppData or Roaming folder is a link logs
// "Skipping <path>: <folder> is a link" and is left alone. A profiles folder
// that cannot be formed logs "Unable to find the profiles folder => <error>";
// one that cannot be listed logs "Could not read <error> <profiles>"; nothing
// is removed then. Never fails.
void removeAppdataOf(const users::WindowsUser& user, std::string_view brand_folder);

}  // namespace uninstall
