// Reading host files for publishing: each file is streamed once, hashed on the
// way, and (when storing) copied into the tree's blob folder under its SHA-256.
#pragma once

#include <filesystem>

#include "base/errors/errors.h"
#include "tavrilon/core/filerepr.h"

namespace releasefixture {

// Describes the host file `file`: Sha256 and Size of its content, FileName =
// its name; Path stays empty. Fails with "read <file>: <reason>" when it cannot
// be opened or read.
[[nodiscard]] errors::Result<tavrilon::core::FileRepr> HashFile(const std::filesystem::path& file);

// Describes `file` like HashFile and stores its content as
// <tree>/download/data/<sha256>, once: a blob already there is kept as it is.
// The blob appears whole or not at all (written beside it, then renamed).
// Fails with "read <file>: <reason>" or "store <blob>: <reason>"; no partial
// blob is left behind.
[[nodiscard]] errors::Result<tavrilon::core::FileRepr> StoreFile(const std::filesystem::path& tree,
                                                                 const std::filesystem::path& file);

// Writes `content` to `path` whole, creating its folders: a reader sees the
// old content or the new, never a part. Fails with "write <path>: <reason>".
[[nodiscard]] errors::Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content);

}  // namespace releasefixture
