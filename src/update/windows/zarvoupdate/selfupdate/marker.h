// The self-update marker selfupdate.txt in the brand's ProgramData folder:
// left by the self-update for the install that the bootstrapper starts, which
// deletes it and does nothing else. Any user may make a file of that name
// there, so the marker counts only as a plain file owned by SYSTEM or
// Administrators, judged on the file opened by name in its folder without
// following a link; every place that asks uses IsSelfUpdateMarked.
#pragma once

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace selfupdate {

// Whatever stands at `marker` goes first (a link removed as a link, a folder
// with its content, walked by handle), then the marker is created anew,
// owned by the caller, holding "self", and readable, writable and deletable
// by SYSTEM, Administrators and Users: the install the bootstrapper starts may
// run as the logged-on user, who deletes it. Fails with the first error: the
// folder cannot be opened without a link, what stands there cannot be
// removed, the file cannot be created or written (a file created is then
// removed again).
[[nodiscard]] errors::Status WriteMarker(const localpath::LPath& marker);

// True when `marker` is a plain file owned by SYSTEM or Administrators
// (fsutil::OpenTrustedFile in its folder). Missing (the folder or the file):
// false. Anything else, or a look-up that fails: false, logged as "Ignoring
// self-update marker <path>: <why>"; a link there is removed as a link.
[[nodiscard]] bool IsSelfUpdateMarked(const localpath::LPath& marker);

// Deletes the entry `marker` in its folder (a link as a link). Fails with
// the error of opening the folder or of the delete (a missing one is
// ERROR_FILE_NOT_FOUND).
[[nodiscard]] errors::Status RemoveMarker(const localpath::LPath& marker);

}  // namespace selfupdate
