#include "update/windows/zarvoupdate/client/internal.h"

#include <cstddef>
#include <vector>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/files/tempfile.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/filecheck.h"
#include "tavrilon/core/sha256.h"
#include "update/windows/zarvoupdate/client/client.h"

namespace client {

using localpath::LPath;
using tavrilon::core::FileRepr;

const errors::Error kErrWrongChecksum("FileHasIncorrectChecksum");

errors::Error WrongChecksum(const std::string& expected, const std::string& actual) {
  return kErrWrongChecksum.WrapAs(
      fmt::format("{}: expected:{} actual:{}", kErrWrongChecksum.Message(), expected, actual));
}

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

errors::Result<LPath> TargetFor(const LPath& root, const FileRepr& f) {
  ZARVO_RETURN_IF_ERROR(tavrilon::core::CheckFileRepr(f));
  LPath target = root;
  std::string_view rest = f.path;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") target = target.Join(part);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  target = target.Join(f.file_name);
  if (!root.IsParentOf(target) || target.Equal(root)) {
    return errors::Failf("{} does not lie below {}", target, root);
  }
  return target;
}

errors::Result<Digest> HashFile(const LPath& path) {
  auto file = files::Open(path);
  if (!file) return errors::Fail(file.error().Wrap(fmt::format("os.Open {}", path)));
  ZARVO_ASSIGN_OR_RETURN(auto sum, tavrilon::core::Sha256Stream([&](std::span<std::byte> b) { return file->Read(b); }));
  Digest digest;
  digest.sha256 = std::move(sum.sha256);
  digest.size = sum.size;
  return digest;
}

errors::Result<std::string> CheckedRoot(const LPath& root) {
  ZARVO_RETURN_IF_ERROR(files::MkdirAll(root));
  return files::RealFolder(root);
}

void RemoveAbandonedDownloads(const LPath& root, std::span<const FileRepr> entries) {
  std::vector<LPath> targets;
  for (const auto& f : entries) {
    if (auto target = TargetFor(root, f)) targets.push_back(*std::move(target));
  }
  files::RemoveAbandonedTempsBeside(root, targets, kDownloadSuffix);
}

LocalFileList GenerateLocalFileList(const LPath& datadir) {
  LocalFileList list;
  auto entries = files::ReadDir(datadir);
  if (!entries) {
    logger::Printf("error generating local file list {}", entries.error());
    return list;
  }
  for (const auto& entry : *entries) {
    if (entry.IsDir() || !entry.name.ends_with(".json")) continue;
    auto data = files::ReadFile(datadir.Join(entry.name));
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
      list.files[f.sha256].push_back(*path);
    }
  }
  return list;
}

}  // namespace client
