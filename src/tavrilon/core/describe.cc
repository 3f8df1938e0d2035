#include "tavrilon/core/describe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/parallel/parallel.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "tavrilon/core/sha256.h"

namespace tavrilon::core {

namespace {

namespace fs = platform::fs;

constexpr std::size_t kReadChunk = 64 * 1024;
// The buffer of each file DescribeRoot is reading: large enough that reading
// costs little beside hashing.
constexpr std::size_t kStreamChunk = 1024 * 1024;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder path as Windows cleans it for comparison: '/' read as '\',
// repeated separators collapsed (the leading "\\" of "\\?\" and share paths
// kept), trailing separators dropped.
std::string CleanFolder(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const char c = IsSeparator(folder[i]) ? '\\' : folder[i];
    if (c == '\\' && i > 1 && out.back() == '\\') continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// The folder `folder` relative to `root`: "" for root itself, else a text that
// begins with '\'. Both are cleaned first, so a root given with a trailing
// separator cuts no more than one without. The first length-of-root
// characters are dropped as they are: a folder outside root gives a
// meaningless text, never a fault.
std::string RelativeFolder(std::string_view root, std::string_view folder) {
  const std::string base = CleanFolder(root);
  std::string rel = CleanFolder(folder);
  rel.erase(0, std::min(base.size(), rel.size()));
  return rel;
}

bool IsPlainFolder(const fs::FileInfo& entry) { return entry.IsDir() && !entry.IsReparsePoint(); }

bool IsLinkError(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

// A file to describe: the open folder that holds it, its name there, and its
// folder relative to the root ("" or "\a\b").
struct Found {
  const fs::Folder* folder = nullptr;
  std::string name;
  std::string path;
  bool link = false;  // listed as a junction or link: never opened
};

FileRepr LinkRepr(const Found& found) { return FileRepr{"", 0, found.path, found.name}; }

// Streams the open file `in` through a SHA-256 in front of `sink`, `buffer`
// at a time, and describes it as `path`\`name`. Fails with the read error or
// the sink's error, unchanged.
errors::Result<FileRepr> Stream(fs::File& in, std::string path, std::string name, Writer& sink,
                                std::span<std::byte> buffer) {
  Sha256Writer sha = ShaWriter(sink);
  std::int64_t size = 0;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, in.Read(buffer));
    if (n == 0) break;
    WriteResult written = sha.Write(buffer.first(n));
    if (!written.status) return errors::Fail(written.status.error());
    size += static_cast<std::int64_t>(n);
  }
  FileRepr repr;
  repr.sha256 = sha.Sum();
  repr.size = size;
  repr.file_name = std::move(name);
  repr.path = std::move(path);
  return repr;
}

// The file `found` opened for reading through no link; nullopt when it is a
// junction or link (listed as one, or found to be one when opened). Fails
// with the open error.
errors::Result<std::optional<fs::File>> OpenFound(const Found& found) {
  if (found.link) return std::nullopt;
  auto opened = found.folder->OpenFile(found.name, fs::kRead);
  if (opened) return std::optional<fs::File>(std::move(*opened));
  if (IsLinkError(opened.error())) return std::nullopt;
  return errors::Fail(opened.error());
}

// Reads `found` whole; a link is described with no content.
errors::Result<File> ReadFound(const Found& found) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, OpenFound(found));
  File file;
  if (!opened) {
    file.file_repr = LinkRepr(found);
    return file;
  }
  if (auto info = opened->Stat()) file.data.reserve(info->size);
  StringWriter sink(file.data);
  std::vector<std::byte> buffer(kReadChunk);
  ZARVO_ASSIGN_OR_RETURN(file.file_repr, Stream(*opened, found.path, found.name, sink, buffer));
  return file;
}

// Hashes `found` while reading it in chunks; a link is described unread.
errors::Result<FileRepr> HashFound(const Found& found) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, OpenFound(found));
  if (!opened) return LinkRepr(found);
  DiscardWriter sink;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kStreamChunk);
  return Stream(*opened, found.path, found.name, sink, std::span<std::byte>(buffer.get(), kStreamChunk));
}

// The files below an open root in visiting order (depth-first, entries in
// name order, files of a folder before its sub-folders, the last sibling
// folder first), the folders that hold them (open while the Walk lives), and
// the listing error that ended the walk early.
struct Walk {
  std::deque<fs::Folder> folders;  // stable addresses for Found::folder
  std::vector<Found> files;
  std::optional<errors::Error> error;
};

// A folder to list: its parent and its name there (the root: no parent), and
// its path relative to the root.
struct Pending {
  const fs::Folder* parent = nullptr;
  std::string name;
  std::string path;
};

void WalkTree(const fs::Folder& root, Walk& walk) {
  std::vector<Pending> stack{Pending{}};
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    const fs::Folder* folder = &root;
    if (next.parent != nullptr) {
      auto opened = next.parent->OpenFolder(next.name);
      if (!opened && IsLinkError(opened.error())) {
        // Made a link since it was listed: described as one, not entered.
        const std::size_t cut = next.path.rfind('\\');
        walk.files.push_back(Found{next.parent, next.name, next.path.substr(0, cut), true});
        continue;
      }
      if (!opened) {
        walk.error = opened.error();
        return;
      }
      folder = &walk.folders.emplace_back(std::move(*opened));
    }
    auto entries = folder->List();
    if (!entries) {
      walk.error = entries.error();
      return;
    }
    std::ranges::sort(*entries, std::less<>(), &fs::FileInfo::name);
    for (fs::FileInfo& entry : *entries) {
      if (IsPlainFolder(entry)) {
        stack.push_back(Pending{folder, entry.name, next.path + "\\" + entry.name});
      } else {
        walk.files.push_back(Found{folder, std::move(entry.name), next.path, entry.IsReparsePoint()});
      }
    }
  }
}

BuildRepr NewBuild(const Version& version, std::string_view whitelabel) {
  BuildRepr build;
  build.version = version;
  build.whitelabel = std::string(whitelabel);
  return build;
}

// The folder of `path` opened through no link, the file's name in it, and
// that folder relative to `root`.
struct Place {
  fs::Folder folder;
  std::string name;
  std::string path;
};

errors::Result<Place> OpenPlace(std::string_view root, std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  const std::string_view folder_path = cut == path.npos ? std::string_view() : path.substr(0, cut + 1);
  ZARVO_ASSIGN_OR_RETURN(auto folder, fs::Folder::Open(folder_path));
  return Place{std::move(folder), std::string(cut == path.npos ? path : path.substr(cut + 1)),
               RelativeFolder(root, folder_path)};
}

}  // namespace

errors::Result<File> CreateFileReprFromFile(std::string_view root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto place, OpenPlace(root, path));
  ZARVO_ASSIGN_OR_RETURN(auto opened, place.folder.OpenFile(place.name, fs::kRead));
  File file;
  if (auto info = opened.Stat()) file.data.reserve(info->size);
  StringWriter sink(file.data);
  std::vector<std::byte> buffer(kReadChunk);
  ZARVO_ASSIGN_OR_RETURN(file.file_repr, Stream(opened, place.path, place.name, sink, buffer));
  return file;
}

errors::Result<FileRepr> DescribeFile(std::string_view root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto place, OpenPlace(root, path));
  ZARVO_ASSIGN_OR_RETURN(auto opened, place.folder.OpenFile(place.name, fs::kRead));
  DiscardWriter sink;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kStreamChunk);
  return Stream(opened, place.path, place.name, sink, std::span<std::byte>(buffer.get(), kStreamChunk));
}

errors::Result<RootDescription> CreateBuildReprFromRoot(std::string_view root, const Version& version,
                                                        std::string_view whitelabel) {
  ZARVO_ASSIGN_OR_RETURN(const auto folder, fs::Folder::Open(root));
  RootDescription out;
  out.build = NewBuild(version, whitelabel);
  Walk walk;
  WalkTree(folder, walk);
  for (const Found& found : walk.files) {
    ZARVO_ASSIGN_OR_RETURN(auto file, ReadFound(found));
    out.build.Add(file.file_repr);
    out.files.push_back(std::move(file));
  }
  if (walk.error) return errors::Fail(*walk.error);
  out.build.sha256 = Sha256Sum(out.build.Value());
  return out;
}

errors::Result<BuildRepr> DescribeRoot(const fs::Folder& root, const Version& version, std::string_view whitelabel,
                                       std::size_t workers) {
  Walk walk;
  WalkTree(root, walk);
  const std::size_t count = walk.files.size();
  std::vector<errors::Result<FileRepr>> described(count);
  // Files after one that failed are not read: its error is the answer.
  std::atomic<std::size_t> first_failed{count};
  parallel::ForEach(count, workers, [&](std::size_t i) {
    if (i > first_failed.load()) return;
    described[i] = HashFound(walk.files[i]);
    if (described[i]) return;
    for (std::size_t seen = first_failed.load(); i < seen && !first_failed.compare_exchange_weak(seen, i);) {
    }
  });

  BuildRepr build = NewBuild(version, whitelabel);
  for (auto& file : described) {
    if (!file) return errors::Fail(file.error());
    build.Add(std::move(*file));
  }
  if (walk.error) return errors::Fail(*walk.error);
  build.sha256 = Sha256Sum(build.Value());
  return build;
}

errors::Result<BuildRepr> DescribeRoot(std::string_view root, const Version& version, std::string_view whitelabel,
                                       std::size_t workers) {
  ZARVO_ASSIGN_OR_RETURN(const auto folder, fs::Folder::Open(root));
  return DescribeRoot(folder, version, whitelabel, workers);
}

}  // namespace tavrilon::core
