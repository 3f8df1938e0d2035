// Helpers shared by this package's sources only.
#pragma once

#include <string>
#include <string_view>

namespace fsutil::internal {

// `folder` (a Windows path, as Folder::Name gives it) joined with one entry
// name by '\'; a folder already ending in '\' (a drive root) gets none more.
// Never fails.
[[nodiscard]] inline std::string EntryPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace fsutil::internal
