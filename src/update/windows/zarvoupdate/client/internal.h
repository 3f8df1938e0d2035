// Helpers shared by the client's operations; not for other packages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/filerepr.h"

namespace client {

// Where older builds are said to hold a file with a given SHA-256: the paths
// in the order the manifests were read. The paths were checked to lie below
// their build folders; they need not exist.
struct LocalFileList {
  std::map<std::string, std::vector<localpath::LPath>> Files;
};

// The candidates from every manifest (*.json) in `datadir`, in name order.
// Unreadable or undecodable manifests and refused entries are logged and
// skipped; an unlistable datadir gives an empty list. Never fails.
[[nodiscard]] LocalFileList generateLocalFileList(const localpath::LPath& datadir);

// <root>\<Path>\<FileName> for a manifest entry. Fails with the entry check's
// error (tavrilon::core::CheckFileRepr), or "<path> does not lie below
// <root>" when the joined path escapes root.
[[nodiscard]] errors::Result<localpath::LPath> TargetFor(const localpath::LPath& root,
                                                         const tavrilon::core::FileRepr& f);

// Every entry checked; the first refused one's error wrapped "manifest".
[[nodiscard]] errors::Status CheckManifest(const tavrilon::core::FileList& files);

// The files of an application build checked (tavrilon::core::CheckBuildFiles
// with the desktop application's executable); the error wrapped "manifest".
[[nodiscard]] errors::Status CheckBuildManifest(const tavrilon::core::FileList& files, std::string_view executable);

// ErrWrongChecksum as "FileHasIncorrectChecksum: expected:<e> actual:<a>".
[[nodiscard]] errors::Error WrongChecksum(const std::string& expected, const std::string& actual);

// A body of another length than its entry's Size:
// "FileHasIncorrectSize: expected:<expected> actual:<actual>".
[[nodiscard]] errors::Error WrongSize(std::int64_t expected, std::string_view actual);

struct Digest {
  std::string sha256;
  std::int64_t size = 0;
};

// Streams a file through SHA-256. Fails with the open error wrapped
// "os.Open <path>", or the read error unchanged.
[[nodiscard]] errors::Result<Digest> HashFile(const localpath::LPath& path);

// A fresh name beside `target` for content on its way there:
// "<target>.<n>.download" (n unique within the process).
[[nodiscard]] localpath::LPath TempBeside(const localpath::LPath& target);

}  // namespace client
