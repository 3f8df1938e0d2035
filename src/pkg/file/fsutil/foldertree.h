// Folder trees worked on by handle (platform::fs::Folder), for elevated runs
// over folders other accounts can write: taking a tree away from every
// account but SYSTEM and Administrators, deleting what can be deleted while
// keeping account of what stays, and telling whether a standard user can
// change the folders on the way to a path. No junction or symbolic link is
// ever entered.
//
// Paths given back are the opened folder's Name() joined with the entries'
// names by '\'.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "platform/security.h"

namespace fsutil {

// An entry a call here left as it was, and why.
struct LeftBehind {
  std::string path;
  bool folder = false;  // a folder itself (not a link to one)
  errors::Error why;
};

// The record of a tree no standard user may change: owned by
// Administrators, protected, full control for SYSTEM and Administrators
// alone, passed on to files and folders below when `inherit`. Never fails.
[[nodiscard]] platform::security::SecurityDescriptor AdministratorsOnly(bool inherit);

// Takes `top` and everything below it away from every account but SYSTEM
// and Administrators: `top`, then each folder before what is in it
// (fs::WalkTree), then each file, gets Administrators as owner and
// AdministratorsOnly, set on its handle, so that no user can add, rename,
// delete or re-grant anything there any more. A junction or link met below
// `top` is removed as a link, never entered. Needs an elevated or SYSTEM
// caller. Fails, with nothing below it touched, when `top` refuses the owner
// or the record (ERROR_ACCESS_DENIED); fails with the walk's error when a
// folder it restricted cannot be listed. Otherwise returns what it could not
// restrict: a file it cannot open (in use: ERROR_SHARING_VIOLATION) or that
// refuses the record, a link it cannot remove, and a folder it cannot open
// or that refuses the record, which it does not enter (nothing below such a
// folder is restricted).
[[nodiscard]] errors::Result<std::vector<LeftBehind>> RestrictToAdministrators(const platform::fs::Folder& top);

// Decides, by an entry's full path, whether a removal leaves it alone.
using KeepEntry = std::function<bool(std::string_view path)>;

// Deletes the entry `name` of `parent` and everything below it, by handle,
// going on past failures: a junction or link is removed as a link, never
// entered; a folder goes once it is empty. Entries `keep` names are left as
// they are. Returns what stays, each entry before the folder holding it (the
// order a boot-time deletion needs): kept entries ("kept in place"), entries
// whose deletion failed (a file in use: ERROR_SHARING_VIOLATION), folders
// that could not be opened or listed (with nothing below them listed), and
// each folder left holding any of these (ERROR_DIR_NOT_EMPTY). Nothing stays
// for a missing `name`. Never fails otherwise.
[[nodiscard]] std::vector<LeftBehind> RemoveTreeGoingOn(const platform::fs::Folder& parent, std::string_view name,
                                                        const KeepEntry& keep = {});

// RemoveTreeGoingOn for every entry of `folder`, which itself stays (and is
// not in the list). A folder that cannot be listed is the one entry returned.
[[nodiscard]] std::vector<LeftBehind> RemoveContentsGoingOn(const platform::fs::Folder& folder,
                                                            const KeepEntry& keep = {});

// Opens the folder `relative` below `top` (names separated by '\\' or '/'),
// one name at a time by handle, never through a
// link: a junction or link on the way is ERROR_REPARSE_POINT_ENCOUNTERED, a
// file ERROR_DIRECTORY. With `create`, missing folders are made
// (Folder::CreateFolder, with what their folder passes on; one made
// meanwhile by another process is opened); without it a missing one is
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND before the last name). No name
// at all, or a name "." or "..": ERROR_INVALID_NAME.
[[nodiscard]] errors::Result<platform::fs::Folder> OpenFolderBelow(const platform::fs::Folder& top,
                                                                   std::string_view relative, bool create);

// Opens the folder at the full path `path` through no link at any level,
// making the missing ones from the nearest folder that exists down, each
// relative to the one above it (OpenFolderBelow with `create`). Fails as
// Folder::Open or OpenFolderBelow.
[[nodiscard]] errors::Result<platform::fs::Folder> OpenOrMakeFolder(const localpath::LPath& path);

// Whether no standard user can replace `path` or anything on its way: each
// folder from the drive's (or share's) root down to `path`'s parent, opened
// without following a link, must be owned by SYSTEM, Administrators or
// TrustedInstaller and must give no other account DELETE, FILE_DELETE_CHILD,
// WRITE_DAC or WRITE_OWNER. Fails with "<folder> is owned by <sid>" or
// "<folder> can be changed by <sid>", or with the error of opening a folder
// on the way (a junction or link: ERROR_REPARSE_POINT_ENCOUNTERED).
[[nodiscard]] errors::Status CheckNoUserCanReplace(const localpath::LPath& path);

}  // namespace fsutil
