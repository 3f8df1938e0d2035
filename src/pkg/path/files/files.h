// File-system calls on LPaths. Each operation hands the platform's file
// operation of the same meaning the path's long-path form
// (LPath::ToFilesystemPath) and returns that operation's result and error
// (errors carry the Win32 code; see platform/fs.h), except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/fs.h"

namespace files {

using localpath::LPath;
using platform::fs::File;
using platform::fs::FileInfo;

// Opens for reading. Not-found and access-denied errors come back unchanged;
// any other error with a Win32 code becomes an error holding only that code,
// whose text is the system's message for it (no path).
[[nodiscard]] errors::Result<File> Open(const LPath& p);

// Opens with the caller's platform::fs::OpenFlag bits and permissions (Go's:
// a file created without the owner-write bit 0200 is read-only).
[[nodiscard]] errors::Result<File> OpenFile(const LPath& p, std::uint32_t flags,
                                           std::uint32_t perm);

// Opens for reading and writing, creating a missing file and truncating an
// existing one (permissions 0666).
[[nodiscard]] errors::Result<File> Create(const LPath& p);

// The whole content of a file (bytes in a string).
[[nodiscard]] errors::Result<std::string> ReadFile(const LPath& p);
// The rest of an open file's content, from its position to its end. Fails
// as File::Read.
[[nodiscard]] errors::Result<std::string> ReadAll(platform::fs::File& file);

// Writes the whole file, created or truncated with `perm`; the first failure
// of open, write or close is returned.
[[nodiscard]] errors::Status WriteFile(const LPath& p, std::string_view data,
                                       std::uint32_t perm = 0666);

// The entries of a folder, sorted by name, links described as links.
[[nodiscard]] errors::Result<std::vector<FileInfo>> ReadDir(const LPath& p);

// File information, following a final link.
[[nodiscard]] errors::Result<FileInfo> Stat(const LPath& p);

// Deletes a file, an empty folder or a link itself.
[[nodiscard]] errors::Status Remove(const LPath& p);

// Creates a folder with its missing parents; an existing folder is success.
[[nodiscard]] errors::Status MkdirAll(const LPath& p);

// Deletes a file or a whole tree; a missing path is success. A junction or
// symbolic link met on the way (or given) is deleted itself; nothing behind
// it is touched.
[[nodiscard]] errors::Status RemoveAll(const LPath& p);

// Sets the access and modification times.
[[nodiscard]] errors::Status Chtimes(const LPath& p, platform::fs::Time accessed,
                                     platform::fs::Time modified);

// Returned by a Walk callback: for a folder, skip its entries; for any other
// entry, skip the remaining entries of the folder holding it.
extern const errors::Error kSkipDir;
// Returned by a Walk callback: stop the walk; Walk returns success.
extern const errors::Error kSkipAll;

// Called for every visited path with its information (as Lstat gives it; a
// default FileInfo when the root itself could not be read) and the error met
// for it (nullptr when none). Any error other than SkipDir or SkipAll ends
// the walk and is returned by Walk.
using WalkFunc =
    std::function<errors::Status(const LPath& path, const FileInfo& info, const errors::Error* error)>;

// Walks the tree below root: root first, depth-first, the entries of each
// folder in byte order of their names. Paths reach the callback as
// NewFromAbsolute makes them from the visited operating-system path ('/'
// separators, no long-path prefix). Junctions and symbolic links are visited
// but never descended into. A folder that cannot be listed is handed to the
// callback with the listing error after its information; when the callback
// then returns success the walk goes on with its siblings.
[[nodiscard]] errors::Status Walk(const LPath& root, const WalkFunc& callback);

// The temporary folder of the account that runs the process (GetTempPath2,
// which gives SYSTEM its own C:\Windows\SystemTemp), without the trailing
// separator except at a drive root. A folder that is neither a drive nor a
// share path, or a process without an identity, is a broken precondition:
// Panic.
[[nodiscard]] LPath TempDir();

// True for an entry the recursive helpers treat as a link: a reparse point
// (junction, symbolic link).
[[nodiscard]] bool IsLinkEntry(const FileInfo& info);

// File modes as Go reports them on Windows, made from the attributes: 0444
// for a read-only file, else 0666; a folder kModeDir | 0777; a junction or
// symbolic link kModeSymlink | 0666.
inline constexpr std::uint32_t kModeDir = 0x80000000;
inline constexpr std::uint32_t kModeSymlink = 0x08000000;
inline constexpr std::uint32_t kModePerm = 0777;
[[nodiscard]] std::uint32_t Mode(const FileInfo& info);

// Go's Chmod on Windows for an open file: read-only when `mode` has no
// owner-write bit (0200), writable otherwise; its other attributes are kept.
// Fails as File::Stat and File::SetAttributes fail.
[[nodiscard]] errors::Status Chmod(File& file, std::uint32_t mode);

}  // namespace files
