/*
 * Answers existence, folder and disk-space questions about an LPath with one system query per
 * call, keeping no state between calls.
 */
#include "pkg/file/fsutil/fsutil.h"

#include <chrono>

#include "pkg/durationtext/durationtext.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "platform/win32_error.h"

namespace fsutil {

bool PathExists(const LPath& p) {
  const auto start = std::chrono::steady_clock::now();
  auto info = files::Stat(p);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed > std::chrono::seconds(1)) {
    logger::Printf("WARNING: stat of {} took {}", p,
                   durationtext::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
  }
  // The two tests part ways on errors: with access denied this one gives true and PathIsDir false,
  // so a false from PathIsDir alone does not prove the path absent.
  return info || !platform::IsNotExist(info.error());
}

bool PathIsDir(const LPath& p) {
  auto info = files::Stat(p);
  return info && info->IsDir();
}

errors::Result<platform::fs::DiskSpace> FreeDiskSpace(const LPath& path) {
  return platform::fs::GetDiskFreeSpace(path.ToFilesystemPath());
}

}  // namespace fsutil
