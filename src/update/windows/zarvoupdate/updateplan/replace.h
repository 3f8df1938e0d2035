// Replacing a file whole: the new content is written to a temporary file
// beside the target, flushed, and renamed over the target, so that the
// target holds either its old or its new content at every moment.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/filerepr.h"

namespace zarvoupdate {

// Copies `source` to `target` through `temp` (removed first when present),
// hashing the content on the way; the source's modification time goes with
// it, and its read-only attribute once the copy is in place. The temporary
// file is removed again on failure, and the target is then unchanged. Fails
// with the step's word in front of the cause: "Open", "Create", "Copy",
// "Sync", "Close", "Stat", "chtimes", "Rename", "Chmod"; or with
// "<source>: content does not match the manifest: expected <sha256> got
// <sha256>" when its SHA-256 differs from want.Sha256 (the size field is not
// compared: the hash is the content's identity).
[[nodiscard]] errors::Status CopyVerified(const localpath::LPath& source, const localpath::LPath& target,
                                          const localpath::LPath& temp, const tavrilon::core::FileRepr& want);

// Writes `data` to `path` through `temp` (created or truncated with `perm`,
// flushed, renamed over `path`). Fails with the first error of open, write,
// flush, close or rename; the temporary file is then removed and `path` is
// unchanged.
[[nodiscard]] errors::Status WriteFileReplacing(const localpath::LPath& path, const localpath::LPath& temp,
                                                std::string_view data, std::uint32_t perm);

}  // namespace zarvoupdate
