// Keeping writes below a folder that others can write to: a folder that is a
// junction or a symbolic link is refused, folders on the way to a file are
// checked, and an open file is checked to really lie below the folder (its
// final path) before it is put in place.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"

namespace files {

// Where the folder `root` really is (GetFinalPathNameByHandle: "\\?\C:\...",
// every link resolved, names in their stored letter case), for
// CheckFinalPathWithin. `root` itself must be a folder, neither a junction
// nor a symbolic link (looked at without following it, before and after it is
// opened). Fails with the look-up or open error as is, or with
// ERROR_ACCESS_DENIED "<root> is a link or junction: refused" or "<root> is
// not a folder".
[[nodiscard]] errors::Result<std::string> RealFolder(const localpath::LPath& root);

// Success when no folder strictly between `root` and `path` is a junction or
// a symbolic link; folders that do not exist pass. Fails with "<folder> is a
// link".
[[nodiscard]] errors::Status RefuseLinkedFolders(const localpath::LPath& root, const localpath::LPath& path);

// Success when the open `file` really is `within` or lies below it. `within`
// is a full Windows path (C:\x, \\server\share\x, or the "\\?\" form that
// RealFolder gives); names are compared as Windows compares them
// (SamePathText, component by component). Fails with the final-path query's
// error, or with ERROR_ACCESS_DENIED "access denied: <file's name> is at
// <final path>, outside <within>: a link or junction was followed".
[[nodiscard]] errors::Status CheckFinalPathWithin(const platform::fs::File& file, std::string_view within);

// True when `a` and `b` are the same as Windows compares names
// (wintext::EqualFold). Never fails.
[[nodiscard]] bool SamePathText(std::string_view a, std::string_view b);

}  // namespace files
