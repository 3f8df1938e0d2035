// Deletions carried out at the next boot (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT).
#include "pkg/file/fsutil/fsutil.h"
#include "pkg/path/files/files.h"
#include "platform/win32_error.h"

namespace fsutil {

namespace fs = platform::fs;

errors::Status RemoveFolderOnNextReboot(const LPath& folder) {
  // A link given as the folder is scheduled itself: listing it would list
  // what it points to.
  if (auto self = fs::Lstat(folder.ToFilesystemPath()); self && files::IsLinkEntry(*self)) {
    return RemoveFileOnNextReboot(folder);
  }
  ZARVO_ASSIGN_OR_RETURN(auto entries, files::ReadDir(folder));
  for (const fs::FileInfo& entry : entries) {
    const LPath path = folder.Join(entry.name);
    const bool real_folder = entry.IsDir() && !files::IsLinkEntry(entry);
    auto scheduled = real_folder ? RemoveFolderOnNextReboot(path) : RemoveFileOnNextReboot(path);
    if (!scheduled) return scheduled;
  }
  return RemoveFileOnNextReboot(folder);
}

errors::Status RemoveFileOnNextReboot(const LPath& path) {
  const std::string system_path = path.ToFilesystemPath();
  if (system_path.find('\0') != std::string::npos) {
    return errors::Fail(platform::Win32Error(platform::kErrorInvalidParameter).Wrap("failed to convert file path"));
  }
  if (auto moved = fs::MoveFileDelayUntilReboot(system_path); !moved) {
    return errors::Fail(moved.error().Wrap("MoveFileEx failed"));
  }
  return {};
}

}  // namespace fsutil
