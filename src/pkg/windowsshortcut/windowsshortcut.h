// Shortcut files captured from folders and written back: the record of one
// shortcut (its path, target, bytes and mode), the scan of folders for
// shortcuts whose target a caller accepts, and the writing and removal of
// shortcut files in folders that users can write.
//
// Desktops and start menus belong to users; an elevated caller never follows
// a junction or symbolic link there: a folder reached through one is neither
// scanned nor written, and a shortcut file that is a link is neither read,
// replaced nor deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace windowsshortcut {

// One captured shortcut file.
struct DesktopShortcut {
  localpath::LPath file_path;    // where the file lies, or is to be written
  localpath::LPath target_path;  // its target as the shell-link reader reports it
  std::string data;              // the whole file as read
  std::uint32_t mode = 0;        // its file mode when read (files::Mode); 0 when unknown

  // A JSON object with the keys "FilePath", "TargetPath" (the '/' forms),
  // "Data(len)" (the number of bytes) and "Mode". Never fails.
  [[nodiscard]] std::string String() const;

  // Writes `data` as the whole file `path`. A missing parent folder is
  // created with its missing parents, taking the access record they inherit;
  // when that fails, "shortcut: could not create parent directory for
  // shortcut <error>" is logged and the write is still attempted. The bytes go
  // into a new temporary file beside `path`, which is checked to lie in the
  // parent folder and renamed over `path`: the file holds the old bytes or the
  // new. A file created takes `mode`'s permission bits (read-only without the
  // owner-write bit; 0666 when `mode` has none). Fails with "<folder> is a
  // link" when a folder above `path` is a junction or symbolic link, "<path>
  // is a link: refused" when `path` is one, the parent folder's look-up error,
  // or the error of creating, writing or renaming the temporary file (an
  // existing read-only file at `path`: ERROR_ACCESS_DENIED, the file kept);
  // the temporary file is then removed.
  [[nodiscard]] errors::Status WriteTo(const localpath::LPath& path) const;
};

using TargetPredicate = std::function<bool(const localpath::LPath& target)>;

// The shortcuts directly in `folder`, in listing order: entries named
// "*.lnk" (that letter case) whose bytes the shell-link reader takes and whose
// target is a non-empty path (localpath::NewFromPublicString) that
// `predicate` accepts. The folder is opened once, through no link, and each
// entry is opened relative to it without following a link; what is read, and
// its mode, are what that open found, whatever the listing said. Entries that
// are links or folders (in the listing or when opened), larger than a
// shortcut can be, or that cannot be read or parsed are logged ("shortcut:
// unable to load <name> <error>" or "shortcut: unable to load target for
// <path> => <error>") and passed over. Fails with "ShortCutsFromFolderMatching:
// <cause>" when the folder cannot be opened or listed, is itself a link or
// lies below one.
[[nodiscard]] errors::Result<std::vector<DesktopShortcut>> ShortCutsFromFolderMatching(
    const localpath::LPath& folder, const TargetPredicate& predicate);

// ShortCutsFromFolderMatching of every folder in order, the results appended;
// a folder that fails is logged (its error alone) and passed over. Never fails.
[[nodiscard]] std::vector<DesktopShortcut> ShortCutsFromFoldersMatching(const std::vector<localpath::LPath>& folders,
                                                                       const TargetPredicate& predicate);

// Deletes the shortcut file at `path`: its folder is opened through no link,
// the entry is opened relative to it and deleted there only when that open
// shows a plain file, so a folder or link put on the path meanwhile leads
// nowhere else. Fails as WriteTo does for a path that is or lies below a link
// when looked at, with ERROR_REPARSE_POINT_ENCOUNTERED for a link met when
// opening, ERROR_ACCESS_DENIED for a folder, and with the file layer's error
// (a missing file: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND).
[[nodiscard]] errors::Status RemoveShortcut(const localpath::LPath& path);

}  // namespace windowsshortcut
