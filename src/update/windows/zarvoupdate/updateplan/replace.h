// Replacing files whole: the new content is written to a temporary file
// beside the target, flushed, and renamed over the target, so that the target
// holds either its old or its new content at every moment. The three steps
// are apart so that a plan can write all its files (several at once), flush
// them all, and only then rename them all.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/filerepr.h"

namespace updateplan {

// The suffix of the plan's temporary files:
// "<target>.<process id>.<16 hex digits>.tmp" (files::CreateTempBeside).
inline constexpr std::string_view kCopySuffix = "tmp";

// A copy written beside its target, not yet in place.
struct WrittenTemp {
  localpath::LPath temp;
  std::uint32_t mode = 0;  // the source's, for PutInPlace
};

// Copies `source` to a new temporary file beside `target` (created
// exclusively under a name of this process, kCopySuffix: nothing found there
// is ever opened), hashing the content on the way, and gives the copy the
// source's modification time. The content is not flushed. The temporary file
// must really lie below the folder whose final path is `root`
// (files::RealFolder), checked on its handle as soon as it is created and
// before anything is written to it. On failure the temporary file is removed
// again, where it really is. Fails with the step's word in front of the
// cause: "Open", "Stat", "Create", "Copy", "Close", "chtimes"; or with
// "<source>: content does not match the manifest: expected <sha256> got
// <sha256>" when its SHA-256 differs from want.Sha256 (the size field is not
// compared: the hash is the content's identity).
[[nodiscard]] errors::Result<WrittenTemp> WriteTemp(const localpath::LPath& source, const localpath::LPath& target,
                                                    const tavrilon::core::FileRepr& want, std::string_view root);

// Flushes the temporary file's content to the disk. Fails with "Sync: <cause>";
// the temporary file is then removed (when it lies below `root`).
[[nodiscard]] errors::Status FlushTemp(const localpath::LPath& temp, std::string_view root);

// Removes a temporary file that WriteTemp made and that is not to be put in
// place, where it really is when that lies below `root` (else it is left
// alone). Never fails: a file that cannot be removed stays, and the next run
// removes it as abandoned.
void DiscardTemp(const localpath::LPath& temp, std::string_view root);

// Renames `temp` over `target` (its folder's entry of that name) once the
// temporary file is checked to lie below `root`, then makes the target
// read-only when `mode` has no owner-write bit. Fails with "Rename: <cause>"
// (the temporary file is then removed, when it lies below root, and the
// target is unchanged) or
// "Chmod: <cause>".
[[nodiscard]] errors::Status PutInPlace(const localpath::LPath& temp, const localpath::LPath& target,
                                        std::string_view root, std::uint32_t mode);

}  // namespace updateplan
