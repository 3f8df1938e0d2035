// File-system helpers on LPaths: existence and folder tests, copying a file
// with its mode and times, copying a folder tree (by handle), scheduling
// deletions for the next boot, and the free space of a volume.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/path/relativepath/relativepath.h"
#include "platform/fs.h"

namespace platform::fs {
class Folder;
}  // namespace platform::fs

namespace fsutil {

using localpath::LPath;

// False only when the file-information query says the path does not exist;
// any other error (access denied, for instance) counts as existing. A query
// slower than one second logs "WARNING: stat of <path> took <duration>".
[[nodiscard]] bool PathExists(const LPath& p);

// True when the file-information query succeeds and reports a folder; false
// on any error.
[[nodiscard]] bool PathIsDir(const LPath& p);

// Copies a file's content, read-only attribute and modification time (the
// copy's access time becomes the source's modification time too), creating
// or truncating the destination. Fails with the step's word in front of the
// cause: "Open", "Create", "Copy", "Sync", "Stat", "Chmod", "Close",
// "chtimes". A destination that is a link is not written through:
// "Create: <destination> is a link".
[[nodiscard]] errors::Status CopyFile(const LPath& source, const LPath& destination);

// Decides which entries a tree copy passes over.
class Filter {
 public:
  virtual ~Filter() = default;
  // True: skip this entry (given relative to the copied folder).
  [[nodiscard]] virtual bool Skip(const relativepath::Path& path) const = 0;
};

// The filter that skips nothing.
[[nodiscard]] const Filter& NullFilter();

// CopyDirectoryWithFilter with NullFilter.
[[nodiscard]] errors::Status CopyDirectory(const LPath& source, const LPath& destination);

// Opens `source` through no link, creates `destination` with its missing
// parents and opens it through no link, then copies the one into the other
// (CopyFolder). Fails with the open's error (a link on the way to either:
// ERROR_REPARSE_POINT_ENCOUNTERED), the creation's error or the copy's.
[[nodiscard]] errors::Status CopyDirectoryWithFilter(const LPath& source, const LPath& destination,
                                                     const Filter& filter);

// Copies the tree below the open folder `source` into the open folder
// `destination`, by handle, in name order, a folder before what is in it.
// Each source folder is listed, then its entries are opened relative to it
// without following a link; what is copied is what those opens found: an
// entry that is a link, in the listing or when opened, logs "skipping copy of
// link <path>" and is passed over, never entered or read through. Every
// destination entry is created exclusively in the destination folder made
// for it (CREATE_NEW), so nothing already there, a link included, is written
// through or into. A file gets the content, read-only attribute and
// modification time of its source (the time, for want of a call by handle,
// set by the new file's path). An entry the filter skips logs "skipping copy
// of <path>"; a skipped folder's entries are still offered to the filter one
// by one, and one it passes fails for want of its folder (ERROR_PATH_NOT_FOUND).
// Paths are the folders' Name() joined with the entries' names. The first
// error (an open or listing, a creation, a file copy, with the step's word in
// front as CopyFile names it) ends the copy and is returned; what was copied
// stays.
[[nodiscard]] errors::Status CopyFolder(const platform::fs::Folder& source, const platform::fs::Folder& destination,
                                        const Filter& filter = NullFilter());

// Schedules a folder and everything below it for deletion at the next boot:
// every file and sub-folder before the folder holding it. A link (junction,
// symbolic link) is scheduled itself; nothing behind it is listed or
// scheduled, whether it is the folder given or an entry below. Fails with
// the listing error as is, or the first scheduling error.
[[nodiscard]] errors::Status RemoveFolderOnNextReboot(const LPath& folder);

// Schedules one file, link or empty folder for deletion at the next boot.
// Fails with "failed to convert file path: <cause>" for a path the system
// cannot take (a NUL character), or "MoveFileEx failed: <cause>" (access is
// denied to a process that is neither elevated nor SYSTEM).
[[nodiscard]] errors::Status RemoveFileOnNextReboot(const LPath& path);

// The free and total space of the volume that holds the path
// (GetDiskFreeSpaceEx); fails with the system's error.
[[nodiscard]] errors::Result<platform::fs::DiskSpace> FreeDiskSpace(const LPath& path);

// The total free bytes of the volume that holds `path` (every '/' taken as
// '\'), not the count a quota leaves to the caller; -1 when the volume
// reports no size or the query fails for any reason but a denied access.
// Fails with -1 only when the path holds a NUL ("invalid path: embedded NUL")
// or the query is denied (the system's error, Win32 code 5, which the
// shadow-copy service sends as its zerror status 412).
[[nodiscard]] errors::Result<std::int64_t> GetFreeSpaceForPath(std::string_view path);

}  // namespace fsutil
