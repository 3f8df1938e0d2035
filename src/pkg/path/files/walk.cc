// Walk: a depth-first walk in the manner of Go's filepath.Walk, over
// operating-system paths, that never follows a link.
#include <algorithm>

#include "pkg/path/files/files.h"

namespace files {

const errors::Error kSkipDir("skip this directory");
const errors::Error kSkipAll("skip everything and stop the walk");

namespace {

namespace fs = platform::fs;

std::string JoinOs(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.ends_with('\\')) out.push_back('\\');
  out += name;
  return out;
}

bool IsSignal(const errors::Status& status, const errors::Error& signal) {
  return !status && status.error().Is(signal);
}

class Walker {
 public:
  explicit Walker(const WalkFunc& callback) : callback_(callback) {}

  errors::Status Visit(const std::string& os_path, const errors::Error* error, const FileInfo& info) {
    return callback_(localpath::NewFromAbsolute(os_path), info, error);
  }

  // Visits os_path (already described by info) and, for a real folder, its
  // entries. Returns the callback's verdict, SkipDir included.
  errors::Status Walk(const std::string& os_path, const FileInfo& info) {
    if (!info.IsDir() || IsLinkEntry(info)) return Visit(os_path, nullptr, info);

    auto entries = fs::ReadDir(os_path);
    errors::Status verdict = Visit(os_path, entries ? nullptr : &entries.error(), info);
    if (!entries || !verdict) return verdict;

    std::sort(entries->begin(), entries->end(),
              [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    for (const FileInfo& entry : *entries) {
      errors::Status status = Walk(JoinOs(os_path, entry.name), entry);
      if (status) continue;
      // SkipDir for a folder (a linked one included) skips that folder only;
      // for any other entry it skips the rest of this folder.
      const bool skipped_folder = entry.IsDir() && IsSignal(status, kSkipDir);
      if (!skipped_folder) return status;
    }
    return {};
  }

 private:
  const WalkFunc& callback_;
};

}  // namespace

errors::Status Walk(const LPath& root, const WalkFunc& callback) {
  Walker walker(callback);
  const std::string os_root = root.ToFilesystemPath();
  errors::Status status;
  auto info = fs::Lstat(os_root);
  if (!info) {
    status = walker.Visit(os_root, &info.error(), FileInfo{});
  } else {
    status = walker.Walk(os_root, *info);
  }
  if (IsSignal(status, kSkipDir) || IsSignal(status, kSkipAll)) return {};
  return status;
}

}  // namespace files
