// The machine-wide discovery folder's records, written and removed by handle
// (the folder lies in the brand's ProgramData folder). Internal to the
// package.
#pragma once

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/process/servicediscovery/servicediscovery.h"

namespace servicediscovery::internal {

// Writes the record of `service` into `folder`, a folder of the brand's
// folder, by handle: the brand's folder is opened with
// sharedfolder::OpenBrandFolder, `folder` is opened in it without following
// a link and created when missing with a protected record of its own (SYSTEM
// and Administrators write, Users read); a link there is removed as a link,
// and a file, or a folder owned by another than SYSTEM or Administrators,
// moved aside (sharedfolder::MoveAside) first. The record is written to
// "<name>.tmp", created exclusively (what stood there taken away: removed
// when SYSTEM's or Administrators', else moved aside, a link removed), then
// renamed over "<name>" (a plain file there replaced, a link removed first,
// a folder of another owner than SYSTEM or Administrators moved aside first;
// one of theirs stays and the rename's ERROR_ACCESS_DENIED is returned). Fails with "invalid service name %q", the error of the open,
// create, write, move or rename that failed, or "Invalid write: <written> !=
// <length>"; the old record is then left as it was.
[[nodiscard]] errors::Status SaveInBrandFolder(const localpath::LPath& folder, const Service& service);

// Deletes the record of `service` from `folder`, opened without following a
// link (Folder::Open; a link at the record's name is removed as a link).
// Fails with "invalid service name %q", or the open's or the delete's error.
[[nodiscard]] errors::Status RemoveFromBrandFolder(const localpath::LPath& folder, const Service& service);

}  // namespace servicediscovery::internal
