// Working in a folder that other accounts can write (the brand's folder
// below ProgramData): whose files a run takes as its own there, moving aside
// what it does not, and the brand's folder itself.
//
// ProgramData lets every user add files and folders and own what he adds, so
// whoever runs first makes the brand's folder (a standard user's -install
// does). A run as SYSTEM or elevated takes it back: Administrators own it,
// with ProgramData's own record (StandardRecord), set by handle on the folder
// opened without following a link. A standard user's run uses the folder as
// it finds it and gets no more rights than the user has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/security.h"

namespace sharedfolder {

// Whether the calling process runs as SYSTEM or elevated. Fails as
// security::GetTokenInformation.
[[nodiscard]] errors::Result<bool> Elevated();

// The owners whose files the calling process takes as its own in a folder
// other accounts can write: SYSTEM and Administrators, and for a process that
// is not elevated its own account too (what its earlier runs made). Fails as
// security::GetTokenInformation.
[[nodiscard]] errors::Result<std::vector<std::string>> TrustedOwners();

// Whether the open file's owner (GetSecurityInfo on its handle) is one of
// `owners`; any owner when `owners` is empty. Fails with GetSecurityInfo's
// error.
[[nodiscard]] errors::Result<bool> OwnedByOneOf(const platform::fs::File& file, const std::vector<std::string>& owners);

// Renames the entry `name` of `folder` itself (a link as a link, a folder
// with what is in it) to "<name>.untrusted-<UTC time as
// 2006-01-02T15-04-05.000>", a later millisecond when that name is taken, so
// that the name is free at once even while others hold the entry open.
// Returns the new name. Fails with the rename's error (ERROR_FILE_NOT_FOUND:
// nothing there; ERROR_ACCESS_DENIED: the caller may not move it).
[[nodiscard]] errors::Result<std::string> MoveAside(const platform::fs::Folder& folder, std::string_view name);

// Whether `record` is what the descriptor `current` holds: protected, with
// exactly the entries of `record` (owners not compared).
[[nodiscard]] bool HasRecord(const platform::security::SecurityDescriptor& current,
                             const platform::security::SecurityDescriptor& record);

// ProgramData's own record, owned by Administrators: protected; SYSTEM and
// Administrators have full control; users read and run, and may add files
// and folders, of which each maker (CREATOR OWNER) has full control. Never
// fails.
[[nodiscard]] platform::security::SecurityDescriptor StandardRecord();

// Opens the folder at the full path `path` (the brand's folder below
// ProgramData), never through a link at any level, creating it and its
// missing parents when missing (the parents with what their folder passes
// on).
//
// Run as SYSTEM or elevated: a link standing at the folder's name is removed
// as a link and anything else that is no folder moved aside (MoveAside), and
// the folder is then created exclusively with StandardRecord. A folder found
// there whose owner or record differ is given StandardRecord by handle (its
// entries keep their owners); one whose record keeps the run out is taken
// with the take-ownership privilege (Folder::TakeOwnership) first. A failure
// to set the record on a folder opened is not reported: the folder is
// returned as it is.
//
// Run as a standard user: a missing folder is created with what ProgramData
// passes on; a link or a file at its name fails (below).
//
// Fails with the error of the open, create, remove or rename that failed:
// ERROR_REPARSE_POINT_ENCOUNTERED for a link on the way or, for a standard
// user's run, at the folder's name; ERROR_DIRECTORY for a file there;
// ERROR_ACCESS_DENIED.
[[nodiscard]] errors::Result<platform::fs::Folder> OpenBrandFolder(const localpath::LPath& path);

// The brand's folder at `path` for a use of what is in it: for a run as
// SYSTEM or elevated, OpenBrandFolder (taken back, created when missing);
// for a standard user's, Folder::Open as the folder stands (nothing is
// created or changed). Fails as those.
[[nodiscard]] errors::Result<platform::fs::Folder> UseBrandFolder(const localpath::LPath& path);

}  // namespace sharedfolder
