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

// The folder the uninstallation removes: the install root
// (executable::GetRootpath), or its parent when the root's last component is
// exactly "Update" and the parent is the brand's own folder
// (uninstallRootFor with the brand's DataFolderName and the known system
// folders of the calling account that can be read). Fails as GetRootpath.
[[nodiscard]] localpath::LPath getUninstallRoot();

// The folder the uninstallation removes, taken away from users before
// anything in it is deleted.
struct TakenRoot {
  localpath::LPath path;  // getUninstallRoot
  // Success when no standard user can change it or anything below it any
  // more, but for `open_to_users`; else why nothing below it may be left for
  // the boot.
  errors::Status taken;
  // Folders below it that kept their access record (and were not entered).
  std::vector<std::string> open_to_users;
};

// Takes getUninstallRoot away from users: unless a standard user could
// replace it or a folder on its way (fsutil::CheckNoUserCanReplace, whose
// error is kept), it is opened without following a link and it and
// everything below it are given to SYSTEM and Administrators alone
// (fsutil::RestrictToAdministrators; links met are removed). The root, or a
// folder below it, that cannot be opened or keeps its record logs "Unable to
// take <folder> away from users => <error>". Never fails: the outcome is in
// `taken`.
[[nodiscard]] TakenRoot takeUninstallRoot();

// Deletes everything in `root`, by handle, now, but for the running
// program's own image, which Windows keeps while it runs; then, when
// `root.taken` holds, schedules for deletion at the next boot what stayed
// (each entry before the folder holding it), leaving out what lies in a
// folder still open to users, and the root itself last. Fails with
// `root.taken`'s error (nothing scheduled), the error of opening the root,
// or the first scheduling error (fsutil::RemoveFileOnNextReboot).
[[nodiscard]] errors::Status removeUninstallRoot(const TakenRoot& root);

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
// `brand_folder`. The profiles folder is opened without following a link;
// for every entry of it that is a folder and no link, in listing order, the
// folder <profiles>\<entry>\<AppData>\<Roaming>\<brand_folder> is deleted
// by handle (fsutil::RemoveTreeGoingOn: links in it removed themselves, never
// entered; what is in use stays). Nothing is scheduled for the boot: each
// profile logs "Unable to set appdata to delete on next reboot <error>",
// the error naming what stays, or that the folder is gone ("The system cannot
// find the file specified."). A profile whose AppData or Roaming folder is a
// link logs "Skipping <path>: <folder> is a link" and is left alone. A
// profiles folder that cannot be formed logs "Unable to find the profiles
// folder => <error>"; one that cannot be opened or listed logs "Could not
// read <error> <profiles>"; nothing is removed then. Never fails.
void removeAppdataOf(const users::WindowsUser& user, std::string_view brand_folder);

}  // namespace uninstall
