// Describing files and folder trees on disk as a build: every file is read
// and hashed on the way, and either kept in memory with its description
// (CreateBuildReprFromRoot) or only described (DescribeRoot, which holds a
// small buffer per file being read whatever the files' sizes).
//
// Everything goes by handle through no link: the root is opened from its
// drive one name at a time (platform::fs::Folder), each folder below it and
// each file relative to the folder that holds it. A junction or symbolic link
// in the tree (to a file or to a folder) is never opened through nor entered:
// it is described by its place alone, with an empty Sha256 and Size 0
// (DescribedAsLink), which no checked manifest entry equals, so that what it
// leads to is never read. An entry that turns out to be a link when it is
// opened is described the same way.
//
// Paths are Windows paths ("C:\Program Files\Kestrune\Current",
// "\\?\C:\x"); files are reached through the platform layer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/filerepr.h"
#include "tavrilon/core/version.h"

namespace platform::fs {
class Folder;
}

namespace tavrilon::core {

// True for the description of a junction or symbolic link: an empty Sha256.
[[nodiscard]] inline bool DescribedAsLink(const FileRepr& file) { return file.sha256.empty(); }

// Reads the file at `path` (below the folder `root`) whole and describes it:
// SHA-256 and size of the content, FileName = the last element of path, Path =
// the file's folder relative to root ("" in root itself, "\x" in its
// sub-folder x, "\a\b" further down). A trailing separator on root does not
// count. The file's folder is opened through no link at any level, then the
// file in it: a junction or link on the way or at `path` is
// ERROR_REPARSE_POINT_ENCOUNTERED. Fails with the platform's open or read
// error, unchanged.
[[nodiscard]] errors::Result<File> CreateFileReprFromFile(std::string_view root,
                                                          std::string_view path);

struct RootDescription {
  std::vector<File> files;  // content and description of every file, in build order
  BuildRepr build;
};

// Describes every file below `root`: a BuildRepr with `version` and
// `whitelabel`, Channel empty, Files in visiting order and Sha256 = SHA-256 of
// Value() (of "null" when there is no file). The traversal is depth-first:
// entries are taken in name order (byte order), files of a folder before its
// sub-folders, and among sibling folders the last in name order first.
// Anything that is neither a plain folder nor a link is read as a file; a
// link is described as a link (empty content). Fails when root cannot be
// opened through no link (a link at or above it:
// ERROR_REPARSE_POINT_ENCOUNTERED), then at the first listing, open or read
// error, returned unchanged; nothing is retried.
[[nodiscard]] errors::Result<RootDescription> CreateBuildReprFromRoot(std::string_view root,
                                                                      const Version& version,
                                                                      std::string_view whitelabel);

// The description of the file at `path` below `root`, as CreateFileReprFromFile
// gives it, without keeping the content: it is hashed while it is read in
// chunks. Fails as CreateFileReprFromFile.
[[nodiscard]] errors::Result<FileRepr> DescribeFile(std::string_view root, std::string_view path);

// The build CreateBuildReprFromRoot describes (the same files, order, Paths,
// hashes and Sha256) without the contents: up to `workers` files are hashed
// at once, each through a buffer of its own, so memory stays small whatever
// the files' sizes. Fails with the error CreateBuildReprFromRoot gives: that
// of opening root, else that of the first file in visiting order that fails,
// else the listing error.
[[nodiscard]] errors::Result<BuildRepr> DescribeRoot(std::string_view root, const Version& version,
                                                     std::string_view whitelabel, std::size_t workers);
// The same for the folder `root`, already open: what the handle reaches,
// whatever its path leads to now.
[[nodiscard]] errors::Result<BuildRepr> DescribeRoot(const platform::fs::Folder& root, const Version& version,
                                                     std::string_view whitelabel, std::size_t workers);

}  // namespace tavrilon::core
