// Helpers shared by the client's operations; not for other packages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/folder.h"
#include "tavrilon/core/filerepr.h"

namespace client {

// Where older builds are said to hold a file with a given SHA-256: the paths
// in the order the manifests were read. The paths were checked to lie below
// their build folders; they need not exist.
struct LocalFileList {
  std::map<std::string, std::vector<localpath::LPath>> files;
};

// The candidates from every manifest (*.json) in `datadir`, in name order,
// each read by handle from datadir opened through no link (a manifest that is
// a link is passed over). Unreadable or undecodable manifests and refused
// entries are logged and skipped; a datadir that cannot be opened or listed
// gives an empty list. Never fails.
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

// Opens the plain file `path` for reading, through no link at any level
// (Folder::Open of its folder, then Folder::OpenFile). Fails with the open
// error: a junction or link on the way or at `path` is
// ERROR_REPARSE_POINT_ENCOUNTERED.
[[nodiscard]] errors::Result<platform::fs::File> OpenPlainFile(const localpath::LPath& path);

// Streams a file (OpenPlainFile) through SHA-256. Fails with the open error
// wrapped "os.Open <path>", or the read error unchanged.
[[nodiscard]] errors::Result<Digest> HashFile(const localpath::LPath& path);

// Streams an open file, from where it stands, through SHA-256. Fails with the
// read error unchanged.
[[nodiscard]] errors::Result<Digest> HashOpenFile(platform::fs::File& file);

// The suffix of the temporary files of downloads:
// "<target>.<process id>.<16 hex digits>.download" (the files::TempOwner form).
inline constexpr std::string_view kDownloadSuffix = "download";

// Opens the folder `root` of a download or repair by handle, never through a
// link at any level (platform::fs::Folder), making it and its missing parents
// first, each one relative to the folder above it. Fails with the open or
// creation error; a junction or symbolic link at `root` itself is refused with
// ERROR_ACCESS_DENIED "<root> is a link or junction: refused".
[[nodiscard]] errors::Result<platform::fs::Folder> OpenRoot(const localpath::LPath& root);

// The names of a manifest entry's Path, '\'-separated, without empty and "."
// parts ("" for a file of the root itself). The entry must have passed
// tavrilon::core::CheckFileRepr.
[[nodiscard]] std::string EntryFolderPath(const tavrilon::core::FileRepr& f);

// The folder that holds a manifest entry's file, reached from an open root
// by handle: the root itself, or a folder below it that this holds open.
class EntryFolder {
 public:
  // Opens the folders of the entry's Path below `root` (fsutil::
  // OpenFolderBelow; made when missing with `create`). Fails as
  // OpenFolderBelow does: a junction or link on the way is
  // ERROR_REPARSE_POINT_ENCOUNTERED. `root` must outlive the result.
  [[nodiscard]] static errors::Result<EntryFolder> Open(const platform::fs::Folder& root,
                                                        const tavrilon::core::FileRepr& f, bool create);
  [[nodiscard]] const platform::fs::Folder& Get() const { return below_ ? *below_ : *root_; }

 private:
  const platform::fs::Folder* root_ = nullptr;
  std::optional<platform::fs::Folder> below_;
};

// Before `files` are written below the open `root`: deletes the temporary
// download files left by processes that ended (plain files named in the
// files::TempOwner form with kDownloadSuffix whose process is gone) in every
// folder that receives one of them and is reached from root by handle through
// no link. Entries a manifest check refuses and folders that cannot be opened
// or listed are passed over; links and folders are left alone. Never fails.
void RemoveAbandonedDownloads(const platform::fs::Folder& root, std::span<const tavrilon::core::FileRepr> files);

}  // namespace client
