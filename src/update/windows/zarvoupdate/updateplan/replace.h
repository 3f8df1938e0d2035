// Replacing files whole: the new content is written to a temporary file
// beside the target, flushed, and renamed over the target, so that the target
// holds either its old or its new content at every moment. The three steps
// are apart so that a plan can write all its files (several at once), flush
// them all, and only then rename them all.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/filerepr.h"

namespace zarvoupdate {

// Copies `source` to `temp`, hashing the content on the way, and gives the
// copy the source's modification time; returns the source's mode, for
// PutInPlace. The content is not flushed. The temporary file must really lie
// below the folder whose final path is `root` (final_path.h), checked on its
// handle as soon as it is opened and before anything is written to it; a
// temporary file that a stopped run left is reused (made empty once checked),
// or removed and made anew when it cannot be opened for writing. On failure
// the temporary file is removed again, unless it was found elsewhere and was
// not made by this call. Fails with the step's word in front of the cause:
// "Open", "Stat", "Create", "Copy", "Close", "chtimes"; or with "<source>:
// content does not match the manifest: expected <sha256> got <sha256>" when
// its SHA-256 differs from want.Sha256 (the size field is not compared: the
// hash is the content's identity).
[[nodiscard]] errors::Result<std::uint32_t> WriteTemp(const localpath::LPath& source, const localpath::LPath& temp,
                                                      const tavrilon::core::FileRepr& want, std::string_view root);

// Flushes the temporary file's content to the disk. Fails with "Sync: <cause>";
// the temporary file is then removed (when it lies below `root`).
[[nodiscard]] errors::Status FlushTemp(const localpath::LPath& temp, std::string_view root);

// Renames `temp` over `target` (its folder's entry of that name) once the
// temporary file is checked to lie below `root`, then makes the target
// read-only when `mode` has no owner-write bit. Fails with "Rename: <cause>"
// (the temporary file is then removed, when it lies below root, and the
// target is unchanged) or
// "Chmod: <cause>".
[[nodiscard]] errors::Status PutInPlace(const localpath::LPath& temp, const localpath::LPath& target,
                                        std::string_view root, std::uint32_t mode);

// Writes `data` to `path` through `temp` (created or truncated with `perm`,
// flushed, renamed over `path`). Fails with the first error of open, write,
// flush, close or rename; the temporary file is then removed and `path` is
// unchanged.
[[nodiscard]] errors::Status WriteFileReplacing(const localpath::LPath& path, const localpath::LPath& temp,
                                                std::string_view data, std::uint32_t perm);

}  // namespace zarvoupdate
