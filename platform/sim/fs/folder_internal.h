// Pieces shared by the folder handle's operations: names of one folder found
// and acted on through its descriptor. Simulation backend only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs/fs_internal.h"
#include "platform/folder.h"

namespace platform::sim {

// The host path that reaches what the descriptor `fd` holds
// ("/proc/self/fd/<fd>"), and `name` in it: a path-taking host call on these
// acts on the very folder the descriptor holds, wherever it is now.
[[nodiscard]] std::filesystem::path FdPath(int fd);
[[nodiscard]] std::filesystem::path EntryPath(int fd, std::string_view name);

// The descriptor of an open folder; -1 when it is closed.
[[nodiscard]] inline int Fd(const fs::Folder& folder) { return folder.impl() != nullptr ? folder.impl()->fd : -1; }

// "<folder>\<name>": how errors name an entry of a folder opened as `folder`.
[[nodiscard]] std::string JoinName(std::string_view folder, std::string_view name);

// Fails with ERROR_INVALID_NAME ("<op> <path>: ...") unless `name` is one
// name Windows takes: not empty, ".", "..", and without '\', '/' or a
// character Windows refuses. A name too long (over 255 UTF-16 code units, or
// 255 bytes, the host's limit, as a call by path reports it):
// ERROR_FILENAME_EXCED_RANGE.
[[nodiscard]] errors::Status CheckSingleName(std::string_view op, std::string_view path, std::string_view name);

// An entry named relative to an open folder: the folder's descriptor and
// the entry's path as errors name it (JoinName).
struct EntryRef {
  int dirfd = -1;
  std::string path;
};

// The entry `name` of `folder`, for the operation `op`: ERROR_INVALID_HANDLE
// for a closed folder, else fails as CheckSingleName.
[[nodiscard]] errors::Result<EntryRef> EntryOf(std::string_view op, const fs::Folder& folder, std::string_view name);

// Opens the folder `name` of the folder `dirfd` (found as Windows compares
// names) through no link, as OpenFolderAt; the descriptor, or the error named
// for `op` and `path` (ERROR_FILE_NOT_FOUND when nothing has that name).
[[nodiscard]] errors::Result<int> OpenFolderEntry(std::string_view op, const EntryRef& entry, std::string_view name);

// The stored name of the entry of the folder `dirfd` whose name equals
// `name` as Windows compares names (that very spelling first), found by the
// descriptor; nullopt when there is none or the folder cannot be read.
[[nodiscard]] std::optional<std::string> FindEntry(int dirfd, std::string_view name);

// What the entry `name` of the folder `dirfd`, a host symbolic link, stands
// for (as ClassifyLink).
[[nodiscard]] LinkKind ClassifyLinkAt(int dirfd, const std::string& name);

// A host descriptor opened on the entry `name` of `dirfd` as a folder,
// never through a link, or the Win32 code of why not: ERROR_FILE_NOT_FOUND,
// ERROR_DIRECTORY (a file), ERROR_REPARSE_POINT_ENCOUNTERED (a link), or
// the host failure's.
struct OpenedFolder {
  int fd = -1;
  std::uint32_t code = 0;
};
[[nodiscard]] OpenedFolder OpenFolderAt(int dirfd, const std::string& name);

// Deletes the entry `stored` (a stored name) of the folder `dirfd` itself,
// as Folder::Remove: a file after the in-use check, an empty folder, a link
// as a link. Missing: ERROR_FILE_NOT_FOUND. The caller holds the write hold.
[[nodiscard]] errors::Status RemoveEntryAt(std::string_view op, std::string_view path,
                                           const std::filesystem::path& root, int dirfd, const std::string& stored);

}  // namespace platform::sim
