// The steps of the old-client migration (package use and tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "platform/registry.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace whitelabels {
class Whitelabel;
class WhitelabelOldDesktopData;
}  // namespace whitelabels

namespace oldclient::internal {

// UninstallOldClient with the user the run acts for and the updater's install
// root given, which the public operation takes from the process.
[[nodiscard]] errors::Status UninstallOldClientFor(const whitelabels::Whitelabel& brand, std::string_view sid,
                                                   const std::optional<users::WindowsUser>& current,
                                                   const localpath::LPath& install_root);

// Removes one user's leftovers, logging every step and going on after its
// failures: HKCU\Software\<OldAppDataFolderName> (the process's own user,
// whichever user is given), the user's AppData\Roaming and AppData\Local
// folders of that name (stops when the profile folder is unknown), the saved
// copy users\<Name> and the marker users\<Name>.autostart, and the Run values
// that start the older client below HKCU and HKEY_USERS\<SID>. The folders
// are deleted by handle relative to AppData\Roaming, AppData\Local and the
// users folder, each opened through no link at any level (a link there skips
// it, logged); a link at a deleted name is removed itself, and no link below
// is entered. A standard user's run, which may not list the users folder,
// deletes its own copy and marker by path with its own rights.
void CleanupOldAppDataAndRegistryFor(const whitelabels::Whitelabel& brand,
                                     const whitelabels::WhitelabelOldDesktopData& old,
                                     const users::WindowsUser& user);

// Deletes every text value of <root>\<key> that holds the older client's
// executable path (patcholdclient::GetOldClientExePath, '\' separators),
// compared in lower case, and logs each. Does nothing when the executable or
// the key cannot be found.
void CleanupOldRunEntry(const whitelabels::Whitelabel& brand, platform::registry::Parent root, std::string_view key);

// For every user but the one of `leave_out_sid` (exact comparison) and those
// with a blank name: exports HKEY_USERS\<SID>\<OldAppRegistryFolderName> to
// users\<Name>.regdata, copies the user's older-client data folder (Roaming,
// else Local) to users\<Name> and writes users\<Name>.autostart after a
// successful copy. Everything is done by handle relative to the users folder
// (PrepareUsersFolder). The data folder is opened through no link (a link on
// the way logs "skipping link <error>" and that folder is not taken) and
// copied by fsutil::CopyFolder into users\<Name>, created anew for
// Administrators and SYSTEM alone; every entry of the copy then gets the
// user's record by handle (what is in a folder before the folder), and the
// user is let into users\<Name> only after that. Per-user failures are
// logged. Fails only with "old app data folder is empty" or "old app
// registry folder is empty".
[[nodiscard]] errors::Status SaveAppDataForAllUsers(const whitelabels::WhitelabelOldDesktopData& old,
                                                    const whitelabels::Whitelabel& brand,
                                                    const std::vector<users::WindowsUser>& users,
                                                    std::string_view leave_out_sid);

// For every user with a users\<Name>.regdata: writes it back as
// HKEY_USERS\<SID>\<OldAppRegistryFolderName> when the file is trusted (a
// plain file with its own record owned by Administrators or SYSTEM, as the
// open handle shows it; a link there is removed as a link), reading the very
// file it judged, then deletes the entry whatever the outcome. All of it is
// done by handle relative to the users folder (ExistingUsersFolder). Fails
// only with "old app registry folder is empty".
[[nodiscard]] errors::Status RestoreRegistryData(const whitelabels::WhitelabelOldDesktopData& old,
                                                 const whitelabels::Whitelabel& brand,
                                                 const std::vector<users::WindowsUser>& users);

// Why the older client's program folder may not be scheduled for deletion,
// or nullopt when it may: a drive or share root, a known system folder or
// one above it, a folder in the Windows folder, or `install_root` or a
// folder above it. Names compared as Windows compares them.
[[nodiscard]] std::optional<std::string> WhyNotRemovable(const localpath::LPath& folder,
                                                         const localpath::LPath& install_root);

// ---- The users folder ----

// <brand ProgramDataPath>\users. Fails when the ProgramData folder is unknown.
[[nodiscard]] errors::Result<localpath::LPath> UsersFolder(const whitelabels::Whitelabel& brand);

// The account name when it can stand as one path component; otherwise logs
// "skipping user <SID>: account name <name> cannot name a file (<why>)" and
// gives nullopt.
[[nodiscard]] std::optional<std::string> UsableName(const users::WindowsUser& user);

// True when the name is empty or white space only.
[[nodiscard]] bool IsBlank(std::string_view text);
// The text without white space at either end.
[[nodiscard]] std::string TrimSpace(std::string_view text);

// A folder open by handle, and the path it was opened by.
struct OpenedFolder {
  localpath::LPath path;
  platform::fs::Folder folder;
};

// Makes the users folder ready for writing and opens it: opens the brand's
// folder through no link, creating it when missing and, in a run as SYSTEM
// or elevated, giving it back to Administrators by handle
// (sharedfolder::OpenBrandFolder; a link on the way fails with
// ERROR_REPARSE_POINT_ENCOUNTERED), removes a link or file standing
// at the users folder's place ("removing <path> to make the users folder"),
// creates it with its protected record (Administrators and SYSTEM) or gives
// an existing one that record, by handle. Fails with the step's error.
[[nodiscard]] errors::Result<OpenedFolder> PrepareUsersFolder(const whitelabels::Whitelabel& brand);

// The users folder, open by handle: walked to from the drive's root through
// no link at any level, made by nobody here. Fails when the ProgramData
// folder is unknown, or with Folder::Open's error: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when it or a folder above is missing,
// ERROR_REPARSE_POINT_ENCOUNTERED for a link on the way, ERROR_ACCESS_DENIED
// for an account that may not list it (a standard user's).
[[nodiscard]] errors::Result<OpenedFolder> ExistingUsersFolder(const whitelabels::Whitelabel& brand);

}  // namespace oldclient::internal
