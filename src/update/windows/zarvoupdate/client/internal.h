// Helpers shared by the client's operations; not for other packages.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "tavrilon/core/filerepr.h"

namespace client {

// Where older builds are said to hold a file with a given SHA-256: the paths
// in the order the manifests were read. The paths were checked to lie below
// their build folders; they need not exist.
struct LocalFileList {
  std::map<std::string, std::vector<localpath::LPath>> files;
};

// The candidates from every manifest (*.json) in `datadir`, in name order.
// Unreadable or undecodable manifests and refused entries are logged and
// skipped; an unlistable datadir gives an empty list. Never fails.
[[nodiscard]] LocalFileList GenerateLocalFileList(const localpath::LPath& datadir);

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

// The suffix of the temporary files of downloads:
// "<target>.<process id>.<16 hex digits>.download" (files::CreateTempBeside).
inline constexpr std::string_view kDownloadSuffix = "download";

// Where the folder `root` of a download or repair really is, for the checks of
// the files written below it: created with its parents when missing, refused
// when it is a junction or a symbolic link. Fails with the creation error or
// files::RealFolder's error.
[[nodiscard]] errors::Result<std::string> CheckedRoot(const localpath::LPath& root);

// Before `files` are written below `root`: deletes the temporary download
// files left by processes that ended (files::RemoveAbandonedTemps) in every
// folder that receives one of them and is reached from root through no link.
// Entries a manifest check refuses are passed over. Never fails.
void RemoveAbandonedDownloads(const localpath::LPath& root, std::span<const tavrilon::core::FileRepr> files);

}  // namespace client
