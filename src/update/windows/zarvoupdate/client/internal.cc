/*
 * Turns build manifest entries into checked paths, open folder handles and SHA-256 digests for the
 * code that downloads, verifies and repairs builds. An entry takes one of two routes: TargetFor
 * joins it into a full path for naming and hashing, while EntryFolder reaches the same folder from
 * an open root handle, so a file can be deleted relative to that handle rather than by path.
 * OpenRoot comes first on the second route, since an EntryFolder may only point at the root it was
 * given. The two scans at the end pass over what they cannot read instead of failing.
 */
#include "update/windows/zarvoupdate/client/internal.h"

#include <cstddef>
#include <set>
#include <span>
#include <vector>
#include <string_view>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/file/fsutil/foldertree.h"
#include "pkg/path/files/tempfile.h"
#include "pkg/testhold/testhold.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/filecheck.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace client {

using localpath::LPath;
using tavrilon::core::FileRepr;
namespace fs = platform::fs;

// VerifyApplication matches this value with Is() to tell a corrupt file from one that could not be
// read, so WrongChecksum has to wrap it.
const errors::Error kErrWrongChecksum("FileHasIncorrectChecksum");

errors::Error WrongChecksum(const std::string& expected, const std::string& actual) {
  return kErrWrongChecksum.WrapAs(
      fmt::format("{}: expected:{} actual:{}", kErrWrongChecksum.Message(), expected, actual));
}

// Wraps no shared constant, so a wrong size does not match kErrWrongChecksum.
errors::Error WrongSize(std::int64_t expected, std::string_view actual) {
  return errors::Error(fmt::format("FileHasIncorrectSize: expected:{} actual:{}", expected, actual));
}

errors::Status CheckManifest(const tavrilon::core::FileList& files) {
  if (auto checked = tavrilon::core::CheckFiles(files); !checked) return errors::Fail(checked.error().Wrap("manifest"));
  return {};
}

errors::Status CheckBuildManifest(const tavrilon::core::FileList& files, std::string_view executable) {
  if (auto checked = tavrilon::core::CheckBuildFiles(files, executable); !checked) {
    return errors::Fail(checked.error().Wrap("manifest"));
  }
  return {};
}

// Splits Path at either separator and drops empty and "." parts: with root C:\d, Path "sub/./x"
// and FileName "a.txt" the result is C:\d\sub\x\a.txt.
errors::Result<LPath> TargetFor(const LPath& root, const FileRepr& f) {
  ZARVO_RETURN_IF_ERROR(tavrilon::core::CheckFileRepr(f));
  LPath target = root;
  std::string_view rest = f.path;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") target = target.Join(part);
    // After the last part cut is npos, and cut + 1 would wrap to 0 and take that part again
    // without end.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  target = target.Join(f.file_name);
  // Tested on the joined result, whatever the parts were. The root itself is refused too, since an
  // entry has to name something below it.
  if (!root.IsParentOf(target) || target.Equal(root)) {
    return errors::Failf("{} does not lie below {}", target, root);
  }
  return target;
}

errors::Result<Digest> HashOpenFile(fs::File& file) {
  ZARVO_ASSIGN_OR_RETURN(auto sum, tavrilon::core::Sha256Stream([&](std::span<std::byte> b) { return file.Read(b); }));
  Digest digest;
  digest.sha256 = std::move(sum.sha256);
  digest.size = sum.size;
  return digest;
}

errors::Result<fs::File> OpenPlainFile(const LPath& path) {
  // The file is opened relative to the folder's handle, so a folder swapped after this line does
  // not change which file is read.
  ZARVO_ASSIGN_OR_RETURN(const auto folder, fs::Folder::Open(path.MustDir().String()));
  return folder.OpenFile(path.Base(), fs::kRead);
}

errors::Result<Digest> HashFile(const LPath& path) {
  auto file = OpenPlainFile(path);
  if (!file) return errors::Fail(file.error().Wrap(fmt::format("os.Open {}", path)));
  return HashOpenFile(*file);
}

errors::Result<fs::Folder> OpenRoot(const LPath& root) {
  auto refused = [&](const errors::Error& error) -> errors::Result<fs::Folder> {
    if (error.Code() != fs::kErrorReparsePointEncountered) return errors::Fail(error);
    return errors::Fail(errors::Error::WithCode(platform::kErrorAccessDenied,
                                                fmt::format("{} is a link or junction: refused", root)));
  };
  const auto parent = root.Dir();
  // A path without a parent, or a drive root, has nothing above it to create it in, so it is only
  // opened.
  if (!parent || root.IsRoot()) {
    auto opened = fs::Folder::Open(root.String());
    if (!opened) return refused(opened.error());
    return opened;
  }
  // Errors from the folders above return unchanged: only a link at root itself gets the "refused"
  // message that names root.
  ZARVO_ASSIGN_OR_RETURN(auto above, fsutil::OpenOrMakeFolder(*parent));
  auto opened = fsutil::OpenFolderBelow(above, root.Base(), true);
  if (!opened) return refused(opened.error());
  return opened;
}

// Must drop the same parts as TargetFor, so that both name the same folder: "a//./b" gives "a\b".
std::string EntryFolderPath(const FileRepr& f) {
  std::string folder;
  std::string_view rest = f.path;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") {
      if (!folder.empty()) folder += '\\';
      folder += part;
    }
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return folder;
}

errors::Result<EntryFolder> EntryFolder::Open(const fs::Folder& root, const FileRepr& f, bool create) {
  EntryFolder out;
  out.root_ = &root;
  const std::string below = EntryFolderPath(f);
  // An entry of the root itself leaves below_ unset, and Get() then returns the root.
  if (!below.empty()) {
    ZARVO_ASSIGN_OR_RETURN(auto folder, fsutil::OpenFolderBelow(root, below, create));
    out.below_ = std::move(folder);
  }
  return out;
}

void RemoveAbandonedDownloads(const fs::Folder& root, std::span<const FileRepr> entries) {
  std::set<std::string> swept;
  for (const auto& f : entries) {
    // EntryFolderPath below requires an entry that passed this check.
    if (!tavrilon::core::CheckFileRepr(f)) continue;
    // Each folder is swept once. Names are case-folded first, so "Sub" and "sub" count as one
    // folder.
    if (!swept.insert(wintext::FoldCase(EntryFolderPath(f))).second) continue;
    // A sweep makes no folders: one that does not exist holds nothing to remove.
    auto folder = EntryFolder::Open(root, f, false);
    if (!folder) continue;
    const fs::Folder& at = folder->Get();
    auto listed = at.List();
    if (!listed) continue;
    testhold::Reached(testhold::kListed, at.Name());
    for (const auto& entry : *listed) {
      if (entry.IsDir() || files::IsLinkEntry(entry)) continue;
      const auto owner = files::TempOwner(entry.name, kDownloadSuffix);
      if (!owner) continue;
      const auto alive = platform::process::CheckAlive(*owner);
      // Windows reports an invalid parameter for a process id that no process has. After another
      // error, such as denied access, the owner may still run, so its file stays. It also stays
      // when the id now belongs to a new process.
      if (alive || alive.error().Code() != platform::kErrorInvalidParameter) continue;
      // Removed by handle: what a user put at that name since the listing is
      // removed itself (a link as a link), never what it leads to.
      if (at.Remove(entry.name)) {
        logger::Printf("removed the abandoned temporary file {}\\{}", at.Name(), entry.name);
      }
    }
  }
}

LocalFileList GenerateLocalFileList(const LPath& datadir) {
  LocalFileList list;
  // Read by handle: a manifest a user replaced by a link is not read through.
  auto folder = fs::Folder::Open(datadir.String());
  auto entries = folder ? folder->List() : errors::Result<std::vector<fs::FileInfo>>(errors::Fail(folder.error()));
  if (!entries) {
    logger::Printf("error generating local file list {}", entries.error());
    return list;
  }
  for (const auto& entry : *entries) {
    // The suffix test is case-sensitive: "a.JSON" is passed over.
    if (entry.IsDir() || files::IsLinkEntry(entry) || !entry.name.ends_with(".json")) continue;
    auto file = folder->OpenFile(entry.name, fs::kRead);
    auto data = file ? files::ReadAll(*file) : errors::Result<std::string>(errors::Fail(file.error()));
    if (!data) {
      logger::Printf("Error reading manifest file {}", data.error());
      continue;
    }
    tavrilon::core::BuildRepr manifest;
    if (auto loaded = manifest.Load(*data); !loaded) {
      logger::Printf("Error loading build manifest {}", loaded.error());
      continue;
    }
    if (!manifest.files) continue;
    const LPath folder = datadir.Join(manifest.version.String());
    for (const auto& f : *manifest.files) {
      auto path = TargetFor(folder, f);
      if (!path) {
        logger::Printf("Error loading build manifest {}: {}", entry.name, path.error());
        continue;
      }
      // Builds that share a file add one path each under the same hash, so a reader can try them
      // in turn.
      list.files[f.sha256].push_back(*path);
    }
  }
  return list;
}

}  // namespace client
