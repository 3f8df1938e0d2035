// Files that a standard user could have put where the updater looks, and that
// count only when SYSTEM or Administrators made them: opened without
// following a link, and judged on the open handle (its type and owner).
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "platform/folder.h"

namespace fsutil {

// Wraps every refusal of OpenTrustedFile and OpenTrustedFileByPath (found by
// errors::Error::Is).
extern const errors::Error kErrNotTrusted;

// Opens the file `name` of `folder` for reading, never through a link, and
// gives it only when what was opened is a plain file owned by SYSTEM or
// Administrators. Nothing of that name: the open's ERROR_FILE_NOT_FOUND,
// unchanged (platform::IsNotExist). Anything else is refused with
// "not trusted: <why>" (kErrNotTrusted): a junction or link (removed as a
// link, nothing behind it touched; a removal that fails is named too), a
// folder or anything that is not a plain file, another owner, a file that
// cannot be opened or whose owner cannot be read.
[[nodiscard]] errors::Result<platform::fs::File> OpenTrustedFile(const platform::fs::Folder& folder,
                                                                 std::string_view name);

// For a run that acts for its own account alone and may not list the folder
// that holds the file (reading through a link gives it nothing it could not
// read itself): opens the full path `path` for reading as fs::OpenFile does,
// and gives the file only when it lies at `path` itself (its final path, as
// Windows compares names: no link on the way led elsewhere) and is a plain
// file owned by SYSTEM or Administrators. Missing (the file or a folder on
// the way): the open's error, unchanged. Anything else is refused as by
// OpenTrustedFile; nothing is removed.
[[nodiscard]] errors::Result<platform::fs::File> OpenTrustedFileByPath(std::string_view path);

}  // namespace fsutil
