// Refusing links on the way of a write, and checking where an open file is.
#include "pkg/path/files/links.h"

#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/path/files/files.h"
#include "platform/win32_error.h"

namespace files {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// Gives a refusal the access-denied code, so that callers can test Code() and need not read the
// text. RefuseLinkedFolders builds its error without it.
errors::Error Refused(std::string message) {
  return errors::Error::WithCode(platform::kErrorAccessDenied, std::move(message));
}

// A full path in the "\\?\" form GetFinalPathNameByHandle gives.
std::string LongForm(std::string_view path) {
  std::string text(path);
  for (auto& c : text) {
    if (c == '/') c = '\\';
  }
  // Must come before the next test, since this prefix also starts with two backslashes: "\\?\C:\x"
  // would turn into "\\?\UNC\?\C:\x". A share "\\server\share" becomes "\\?\UNC\server\share".
  if (text.starts_with("\\\\?\\")) return text;
  if (text.starts_with("\\\\")) return "\\\\?\\UNC\\" + text.substr(2);
  return "\\\\?\\" + text;
}

// The components of a path split at '\', a trailing empty one dropped.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto cut = path.find('\\', at);
    parts.push_back(path.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  // "C:\data\" splits into "C:", "data" and an empty part; kept, that part would have to match a
  // real name in the other path.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

errors::Status RefuseLinkedRoot(const LPath& root) {
  ZARVO_ASSIGN_OR_RETURN(auto info, fs::Lstat(root.ToFilesystemPath()));
  // Asked before IsDir, so that a link is reported as a link whatever IsDir says of it.
  if (IsLinkEntry(info)) return errors::Fail(Refused(fmt::format("{} is a link or junction: refused", root)));
  if (!info.IsDir()) return errors::Fail(Refused(fmt::format("{} is not a folder", root)));
  return {};
}

}  // namespace

errors::Result<std::string> RealFolder(const LPath& root) {
  ZARVO_RETURN_IF_ERROR(RefuseLinkedRoot(root));
  ZARVO_ASSIGN_OR_RETURN(auto opened, fs::OpenFile(root.ToFilesystemPath(), fs::kRead));
  auto final_path = fs::GetFinalPathNameByHandle(opened);
  if (!final_path) return errors::Fail(final_path.error());
  // Swapped for a link while it was opened: what was opened is not `root`.
  ZARVO_RETURN_IF_ERROR(RefuseLinkedRoot(root));
  return final_path;
}

errors::Status RefuseLinkedFolders(const LPath& root, const LPath& path) {
  // Starts at the parent, so `path` itself is not looked at. With root C:\data\v1 and path
  // C:\data\v1\linked\new\x.txt it looks at "new", then "linked", and stops at v1. A missing
  // folder only fails its look-up, and the walk goes on upwards.
  for (auto folder = path.Dir(); folder && root.IsParentOf(*folder) && !folder->Equal(root);
       folder = folder->Dir()) {
    auto info = fs::Lstat(folder->ToFilesystemPath());
    if (info && IsLinkEntry(*info)) return errors::Failf("{} is a link", *folder);
  }
  return {};
}

errors::Status CheckFinalPathWithin(const fs::File& file, std::string_view within) {
  ZARVO_ASSIGN_OR_RETURN(auto final_path, fs::GetFinalPathNameByHandle(file));
  const std::string folder = LongForm(within);
  // Components returns views into its argument, so `folder` has to be a named string that outlives
  // `outer`.
  const auto outer = Components(folder);
  const auto inner = Components(final_path);
  // A final path with fewer components cannot lie within, and this test also keeps inner[i] in
  // range. Comparing whole components keeps C:\data\v from matching C:\data\v1.
  bool inside = inner.size() >= outer.size();
  for (std::size_t i = 0; inside && i < outer.size(); ++i) inside = SamePathText(outer[i], inner[i]);
  if (inside) return {};
  return errors::Fail(Refused(fmt::format("access denied: {} is at {}, outside {}: a link or junction was followed",
                                          file.Name(), final_path, within)));
}

bool SamePathText(std::string_view a, std::string_view b) { return wintext::EqualFold(a, b); }

}  // namespace files
