#include "tavrilon/core/describe.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/fs.h"
#include "tavrilon/core/sha256.h"
#include "tavrilon/core/string_stack.h"

namespace tavrilon::core {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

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
  return entry.IsDir() && !entry.IsReparsePoint() && (entry.mode & platform::fs::kModeSymlink) == 0;
}

}  // namespace

errors::Result<File> CreateFileReprFromFile(std::string_view root, std::string_view path) {
  auto opened = platform::fs::OpenFile(path, platform::fs::kRead);
  if (!opened) return errors::Fail(opened.error());
  platform::fs::File& in = *opened;

  File file;
  if (auto info = in.Stat()) file.Data.reserve(info->size);
  StringWriter sink(file.Data);
  Sha256Writer sha = ShaWriter(sink);
  std::vector<std::byte> buffer(kReadChunk);
  for (;;) {
    auto n = in.Read(buffer);
    if (!n) return errors::Fail(n.error());
    if (*n == 0) break;
    WriteResult written = sha.Write(std::span<const std::byte>(buffer.data(), *n));
    if (!written.status) return errors::Fail(written.status.error());
  }

  const std::size_t cut = path.find_last_of("\\/");
  FileRepr& repr = file.FileRepr;
  repr.Sha256 = sha.Sum();
  repr.Size = static_cast<std::int64_t>(file.Data.size());
  repr.FileName = std::string(cut == path.npos ? path : path.substr(cut + 1));
  repr.Path = RelativeFolder(root, cut == path.npos ? std::string_view() : path.substr(0, cut + 1));
  return file;
}

errors::Result<RootDescription> CreateBuildReprFromRoot(std::string_view root, const Version& version,
                                                        std::string_view whitelabel) {
  RootDescription out;
  out.build.Version = version;
  out.build.Whitelabel = std::string(whitelabel);

  StringStack folders;
  folders.Push(std::string(root));
  while (std::optional<std::string> folder = folders.Pop()) {
    auto entries = platform::fs::ReadDir(*folder);
    if (!entries) return errors::Fail(entries.error());
    std::ranges::sort(*entries, std::less<>(), &platform::fs::FileInfo::name);
    for (const platform::fs::FileInfo& entry : *entries) {
      std::string path = Join(*folder, entry.name);
      if (IsPlainFolder(entry)) {
        folders.Push(std::move(path));
        continue;
      }
      auto file = CreateFileReprFromFile(root, path);
      if (!file) return errors::Fail(file.error());
      out.build.Add(file->FileRepr);
      out.files.push_back(std::move(*file));
    }
  }
  out.build.Sha256 = Sha256Sum(out.build.Value());
  return out;
}

}  // namespace tavrilon::core
