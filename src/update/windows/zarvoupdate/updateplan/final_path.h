// Where files of the update plan really are. Data is writable by every user,
// who may swap a folder below Current for a junction or a symbolic link at
// any moment: a file is therefore checked by its handle, with every link on
// its way resolved, before it is written and before it is renamed into place.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"

namespace zarvoupdate {

// The final path (GetFinalPathNameByHandle form, "\\?\C:\...") that the
// folder `folder` would have if nothing below its parent were a link: the
// parent's final path, found by opening the parent, with folder's name added.
// Fails with the open error or GetFinalPathNameByHandle's error.
[[nodiscard]] errors::Result<std::string> ExpectedFinalPath(const localpath::LPath& folder);

// True when the final path `path` lies strictly below the final path `root`,
// names compared as Windows compares them. Never fails.
[[nodiscard]] bool LiesBelow(std::string_view path, std::string_view root);

// Success when the open `file` really lies strictly below the folder whose
// final path is `root` (as ExpectedFinalPath gives it), names compared as
// Windows compares them. Fails with GetFinalPathNameByHandle's error, or with
// ERROR_ACCESS_DENIED and "<name> lies at <final path>, not below <root>: a
// link or junction was followed".
[[nodiscard]] errors::Status CheckFinalPathBelow(const platform::fs::File& file, std::string_view root);

}  // namespace zarvoupdate
