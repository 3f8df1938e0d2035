// The folders a user names for his own files (his service-discovery folder,
// in his hive or on a -usr command line), as a run of another account
// (SYSTEM, an elevated administrator) may use them: only a folder on a local
// fixed drive, inside that user's own profile folder (its path in the
// machine's profile list), opened through no link and owned by that user,
// judged on the open handle. Never a share, a device or a "\\?\" path: a user
// could otherwise lead such a run into folders that are not his, or make it
// open a server of his choice.
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"

namespace userfolder {

// The cause of every refusal of CheckInProfile, ProfileFolder and Open
// (errors::Error::Is finds it).
extern const errors::Error kErrNotUsersOwn;

// The profile folder of `sid`: ProfileImagePath of its entry in the
// machine's profile list, %NAME% references replaced by the process's
// environment variables. Fails with "invalid SID ..." (winsid) before
// anything is read, with "profile folder of <sid>: <registry error>", or
// with "profile folder of <sid> <text> is not a folder on a drive"
// (kErrNotUsersOwn as its cause) when the text is no absolute drive path of a folder below
// a drive's root.
[[nodiscard]] errors::Result<localpath::LPath> ProfileFolder(std::string_view sid);

// Success when `folder` is `profile` or lies below it, decided on the text
// alone: `folder` must be a drive path ("C:/..."; a share, "\\?\" or "\\.\"
// path, or text without a drive, is refused) whose names are each one plain
// name (no ".", "..", empty name, ':', '\' or character Windows refuses), and
// whose leading names equal the profile's as Windows compares names.
// Otherwise fails with "<folder> is not in the profile folder <profile>: <why>"
// (kErrNotUsersOwn as its cause). Never touches the file system.
[[nodiscard]] errors::Status CheckInProfile(const localpath::LPath& profile, const localpath::LPath& folder);

// Opens `folder` for a run that acts for the user `sid` from another account,
// only as a folder of that user's own: CheckInProfile against
// ProfileFolder(sid), a fixed drive (platform::fs::GetDriveType), opened
// through no link at any level (Folder::Open), and owned (judged on the
// handle) by `sid` or by Administrators, the owner Windows gives what that
// user's own elevated runs make. A folder that does not exist (or whose
// parent does not), or that this account may not open: the open's error
// unchanged (platform::IsNotExist, ERROR_ACCESS_DENIED).
// Every other failure is a refusal, "<folder> is not a folder of <sid>'s
// own: <why>" (kErrNotUsersOwn as its cause; <why> the text of what failed,
// a link on the way the open's ERROR_REPARSE_POINT_ENCOUNTERED). Creates and
// changes nothing.
[[nodiscard]] errors::Result<platform::fs::Folder> Open(std::string_view sid, const localpath::LPath& folder);

}  // namespace userfolder
