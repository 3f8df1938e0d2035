#include "tavrilon/core/describe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/parallel/parallel.h"
#include "platform/fs.h"
#include "tavrilon/core/sha256.h"
#include "tavrilon/core/string_stack.h"

namespace tavrilon::core {

namespace {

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

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !IsSeparator(path.back())) path.push_back('\\');
  path.append(name);
  return path;
}

bool IsPlainFolder(const platform::fs::FileInfo& entry) {
  return entry.IsDir() && !entry.IsReparsePoint();
}

// Streams the open file `in` (found at `path` below `root`) through a
// SHA-256 in front of `sink`, `buffer` at a time, and describes it. Fails with
// the read error or the sink's error, unchanged.
errors::Result<FileRepr> Stream(platform::fs::File& in, std::string_view root, std::string_view path,
                                Writer& sink, std::span<std::byte> buffer) {
  Sha256Writer sha = ShaWriter(sink);
  std::int64_t size = 0;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, in.Read(buffer));
    if (n == 0) break;
    WriteResult written = sha.Write(buffer.first(n));
    if (!written.status) return errors::Fail(written.status.error());
    size += static_cast<std::int64_t>(n);
  }

  const std::size_t cut = path.find_last_of("\\/");
  FileRepr repr;
  repr.sha256 = sha.Sum();
  repr.size = size;
  repr.file_name = std::string(cut == path.npos ? path : path.substr(cut + 1));
  repr.path = RelativeFolder(root, cut == path.npos ? std::string_view() : path.substr(0, cut + 1));
  return repr;
}

// The files below `root` in visiting order (depth-first, entries in name
// order, files of a folder before its sub-folders, the last sibling folder
// first), and the listing error that ended the walk early.
struct Walk {
  std::vector<std::string> files;
  std::optional<errors::Error> error;
};

Walk WalkTree(std::string_view root) {
  Walk walk;
  StringStack folders;
  folders.Push(std::string(root));
  while (std::optional<std::string> folder = folders.Pop()) {
    auto entries = platform::fs::ReadDir(*folder);
    if (!entries) {
      walk.error = entries.error();
      break;
    }
    std::ranges::sort(*entries, std::less<>(), &platform::fs::FileInfo::name);
    for (const platform::fs::FileInfo& entry : *entries) {
      std::string path = Join(*folder, entry.name);
      if (IsPlainFolder(entry)) {
        folders.Push(std::move(path));
      } else {
        walk.files.push_back(std::move(path));
      }
    }
  }
  return walk;
}

BuildRepr NewBuild(const Version& version, std::string_view whitelabel) {
  BuildRepr build;
  build.version = version;
  build.whitelabel = std::string(whitelabel);
  return build;
}

}  // namespace

errors::Result<File> CreateFileReprFromFile(std::string_view root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, platform::fs::OpenFile(path, platform::fs::kRead));

  File file;
  if (auto info = opened.Stat()) file.data.reserve(info->size);
  StringWriter sink(file.data);
  std::vector<std::byte> buffer(kReadChunk);
  ZARVO_ASSIGN_OR_RETURN(file.file_repr, Stream(opened, root, path, sink, buffer));
  return file;
}

errors::Result<FileRepr> DescribeFile(std::string_view root, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, platform::fs::OpenFile(path, platform::fs::kRead));
  DiscardWriter sink;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kStreamChunk);
  return Stream(opened, root, path, sink, std::span<std::byte>(buffer.get(), kStreamChunk));
}

errors::Result<RootDescription> CreateBuildReprFromRoot(std::string_view root, const Version& version,
                                                        std::string_view whitelabel) {
  RootDescription out;
  out.build = NewBuild(version, whitelabel);
  Walk walk = WalkTree(root);
  for (const std::string& path : walk.files) {
    ZARVO_ASSIGN_OR_RETURN(auto file, CreateFileReprFromFile(root, path));
    out.build.Add(file.file_repr);
    out.files.push_back(std::move(file));
  }
  if (walk.error) return errors::Fail(*walk.error);
  out.build.sha256 = Sha256Sum(out.build.Value());
  return out;
}

errors::Result<BuildRepr> DescribeRoot(std::string_view root, const Version& version, std::string_view whitelabel,
                                       std::size_t workers) {
  const Walk walk = WalkTree(root);
  const std::size_t count = walk.files.size();
  std::vector<errors::Result<FileRepr>> described(count);
  // Files after one that failed are not read: its error is the answer.
  std::atomic<std::size_t> first_failed{count};
  parallel::ForEach(count, workers, [&](std::size_t i) {
    if (i > first_failed.load()) return;
    described[i] = DescribeFile(root, walk.files[i]);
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

}  // namespace tavrilon::core
