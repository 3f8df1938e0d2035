// The folder a bootstrapper is downloaded into and run from; for this
// package's sources and tests only.
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace selfupdate::staging {

// Creates a folder of a new name ("update-<16 hex digits>") below `parent`,
// never one that already exists. Fails with the creation error.
[[nodiscard]] errors::Result<localpath::LPath> MakeFreshFolder(const localpath::LPath& parent);

// Deletes the folders earlier self-updates left below `parent` (names of the
// MakeFreshFolder form; their bootstrappers have ended, each run waits for
// its own). Nothing else is touched; a folder that cannot be deleted is
// logged and left.
void RemoveOldFolders(const localpath::LPath& parent);

// Gives `folder` to Administrators (owner) with read and write for
// Administrators and SYSTEM alone, inherited by everything below it, set on
// the folder's handle. Fails with Folder::Open's error (a junction or link at
// any level: ERROR_REPARSE_POINT_ENCOUNTERED) or SetSecurityInfo's (a caller
// neither elevated nor SYSTEM cannot hand the folder to Administrators).
[[nodiscard]] errors::Status SecureFolder(const localpath::LPath& folder);

// Checks, right before `program` is run, that its SHA-256 is still `sha256`.
// Fails with the hashing error, or with client::ErrWrongChecksum ("...:
// expected:<e> actual:<a>").
[[nodiscard]] errors::Status CheckUnchanged(const localpath::LPath& program, std::string_view sha256);

}  // namespace selfupdate::staging
