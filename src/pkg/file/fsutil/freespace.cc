// The free space of the volume that holds a path.
#include <algorithm>
#include <limits>
#include <string>

#include "pkg/file/fsutil/fsutil.h"
#include "platform/win32_error.h"

namespace fsutil {

errors::Result<std::int64_t> GetFreeSpaceForPath(std::string_view path) {
  // The UTF-16 conversion of the system call refuses a NUL inside the text.
  if (path.find('\0') != std::string_view::npos) return errors::Failf("invalid path: embedded NUL");
  std::string windows(path);
  std::replace(windows.begin(), windows.end(), '/', '\\');
  auto space = platform::fs::GetDiskFreeSpace(windows);
  if (!space) {
    if (space.error().Code() == platform::kErrorAccessDenied) return errors::Fail(space.error());
    return -1;
  }
  if (space->total_bytes == 0) return -1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(space->total_free_bytes, kMax));
}

}  // namespace fsutil
