// Temporary files beside the file they will replace: named after the process
// that writes them, so that no two processes pick the same name and files left
// by a process that ended can be told apart and removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace files {

struct TempFile {
  localpath::LPath path;
  platform::fs::File file;  // open for reading and writing
};

// Creates "<target>.<process id>.<16 hex digits>.<suffix>" (random digits)
// with `perm`, exclusively: a name that exists, whoever put it there, is never
// opened and another one is drawn. Fails with the creation error, or with
// ERROR_FILE_EXISTS when 16 names in a row existed.
[[nodiscard]] errors::Result<TempFile> CreateTempBeside(const localpath::LPath& target, std::string_view suffix,
                                                        std::uint32_t perm);
// The same with the digits taken from `draw`, one call per name tried.
[[nodiscard]] errors::Result<TempFile> CreateTempBeside(const localpath::LPath& target, std::string_view suffix,
                                                        std::uint32_t perm,
                                                        const std::function<std::uint64_t()>& draw);

// A temporary file made in an open folder, by name.
struct TempIn {
  std::string name;         // its name in the folder
  platform::fs::File file;  // open for reading and writing
};

// Creates "<name>.<process id>.<16 hex digits>.<suffix>" (random digits) in
// `folder`, exclusively and never through a link (nothing found under a name
// is ever opened: another one is drawn). Fails with the creation error, or
// with ERROR_FILE_EXISTS when 16 names in a row existed.
[[nodiscard]] errors::Result<TempIn> CreateTempIn(const platform::fs::Folder& folder, std::string_view name,
                                                  std::string_view suffix);

// Writes `data` as the whole file `path`: into a CreateTempBeside file with
// the suffix "tmp", flushed, then renamed over `path` within the folder the
// temporary file is in. `path` holds the old content or the new, never a
// part, and nothing planted at a temporary name is written through. Fails
// with the first error; the temporary file is then removed.
[[nodiscard]] errors::Status ReplaceFile(const localpath::LPath& path, std::string_view data, std::uint32_t perm);

// The process id in a name of the CreateTempBeside form with this suffix
// (non-empty name, decimal id, exactly 16 lower-case hex digits, the suffix
// in its letter case); nullopt for any other name.
[[nodiscard]] std::optional<std::uint32_t> TempOwner(std::string_view name, std::string_view suffix);

// Deletes in `folder` the plain files named in the CreateTempBeside form with
// this suffix whose process is no longer running. Links, folders and other
// names are left alone; a `folder` that is itself a link is not listed.
// Best effort: a folder that cannot be listed or a file that cannot be
// deleted is passed over. Never fails.
void RemoveAbandonedTemps(const localpath::LPath& folder, std::string_view suffix);

// RemoveAbandonedTemps with this suffix, once for each distinct folder of the
// files in `targets`, all of them below `root`; a folder with a junction or a
// symbolic link between it and `root` is skipped. Never fails.
void RemoveAbandonedTempsBeside(const localpath::LPath& root, std::span<const localpath::LPath> targets,
                                std::string_view suffix);

}  // namespace files
