// File-system helpers on LPaths: existence and folder tests, copying a file
// with its mode and times, copying a folder tree, scheduling deletions for
// the next boot, and the free space of a volume.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/path/relativepath/relativepath.h"
#include "platform/fs.h"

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

// Copies the tree at `source` to `destination`, folders first (created with
// their missing parents), then each file with CopyFile. An entry the filter
// skips logs "skipping copy of <path>"; a skipped folder's entries are still
// offered to the filter one by one. Links (junctions, symbolic links) in the
// source are never followed: each logs "skipping copy of link <path>" and is
// passed over. A link already standing at a target in the destination is not
// written through: the copy fails with "<target> is a link". The first error
// (a walk error, a relative-path error, a failed folder creation or file
// copy) ends the copy and is returned.
[[nodiscard]] errors::Status CopyDirectoryWithFilter(const LPath& source, const LPath& destination,
                                                     const Filter& filter);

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
