// Deleting a folder tree by handle, going on past what cannot be deleted.
#include <optional>
#include <utility>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/file/fsutil/internal.h"
#include "platform/win32_error.h"

namespace fsutil {
namespace {

namespace fs = platform::fs;

void RemoveEntry(const fs::Folder& parent, const fs::FileInfo& entry, const KeepEntry& keep,
                 std::vector<LeftBehind>& left);

// Removes every entry of `folder`; the listing's error when it cannot be
// listed.
std::optional<errors::Error> RemoveEntries(const fs::Folder& folder, const KeepEntry& keep,
                                           std::vector<LeftBehind>& left) {
  auto entries = folder.List();
  if (!entries) return entries.error();
  for (const fs::FileInfo& entry : *entries) RemoveEntry(folder, entry, keep, left);
  return std::nullopt;
}

void RemoveEntry(const fs::Folder& parent, const fs::FileInfo& entry, const KeepEntry& keep,
                 std::vector<LeftBehind>& left) {
  const std::string path = internal::EntryPath(parent.Name(), entry.name);
  if (keep && keep(path)) {
    left.push_back({path, entry.IsDir(), errors::Error("kept in place")});
    return;
  }
  if (entry.IsDir()) {
    auto folder = parent.OpenFolder(entry.name);
    if (folder) {
      auto unlisted = RemoveEntries(*folder, keep, left);
      *folder = fs::Folder();  // closed before its entry goes
      if (unlisted) {
        left.push_back({path, true, std::move(*unlisted)});
        return;
      }
    } else if (folder.error().Code() != fs::kErrorReparsePointEncountered) {
      if (!platform::IsNotExist(folder.error())) left.push_back({path, true, folder.error()});
      return;
    }
    // A link put in its place since the listing is removed as a link.
  }
  if (auto removed = parent.Remove(entry.name); !removed && !platform::IsNotExist(removed.error())) {
    left.push_back({path, entry.IsDir(), removed.error()});
  }
}

}  // namespace

std::vector<LeftBehind> RemoveTreeGoingOn(const fs::Folder& parent, std::string_view name, const KeepEntry& keep) {
  std::vector<LeftBehind> left;
  auto entry = parent.StatEntry(name);
  if (!entry) {
    if (!platform::IsNotExist(entry.error())) {
      left.push_back({internal::EntryPath(parent.Name(), name), false, entry.error()});
    }
    return left;
  }
  RemoveEntry(parent, *entry, keep, left);
  return left;
}

std::vector<LeftBehind> RemoveContentsGoingOn(const fs::Folder& folder, const KeepEntry& keep) {
  std::vector<LeftBehind> left;
  if (auto unlisted = RemoveEntries(folder, keep, left)) left.push_back({folder.Name(), true, std::move(*unlisted)});
  return left;
}

}  // namespace fsutil
