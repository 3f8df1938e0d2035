// Describing a host folder as a build, the way the updater describes a folder
// on Windows (tavrilon::core::CreateBuildReprFromRoot): the same files in the
// same order with the same Path texts ("" in the root, "\x" in its sub-folder
// x, "\a\b" further down). Unlike that function it streams every file instead
// of keeping its content, so that large builds can be published.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/errors/errors.h"
#include "tavrilon/core/buildrepr.h"

namespace releasefixture {

// Reads one host file and describes it (Sha256, Size, FileName); the Path is
// filled in by the caller. HashFile and a StoreFile bound to a tree fit.
using FileReader = std::function<errors::Result<tavrilon::core::FileRepr>(const std::filesystem::path&)>;

// A BuildRepr of every file below `folder`, each read with `read`: Version and
// Whitelabel as given, Channel empty, Files in the updater's visiting order
// (depth-first; entries in byte order of their names, a folder's files before
// its sub-folders, among sibling folders the last in name order first) and
// Sha256 = SHA-256 of Value(). Anything that is not a plain folder (a link
// included) is read as a file. Fails with "list <folder>: <reason>" or with
// the reader's error, at the first failure.
[[nodiscard]] errors::Result<tavrilon::core::BuildRepr> DescribeFolder(const std::filesystem::path& folder,
                                                                       const tavrilon::core::Version& version,
                                                                       std::string_view whitelabel,
                                                                       const FileReader& read);

}  // namespace releasefixture
