/*
 * Looks up embedded files in a table that the caller passes in. Find is a binary search, so it can
 * miss a name in an unsorted table; Names scans the whole table and keeps its order. The results
 * are views into the table's texts, not copies.
 */
#include "pkg/embed/embed.h"

#include <algorithm>

namespace embed {

std::optional<std::string_view> Find(std::span<const File> files, std::string_view name) {
  auto it = std::ranges::lower_bound(files, name, {}, &File::name);
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->data;
}

std::vector<std::string_view> Names(std::span<const File> files, std::string_view dir) {
  if (dir.ends_with('/')) dir.remove_suffix(1);
  std::vector<std::string_view> names;
  for (const File& file : files) {
    std::string_view rest = file.name;
    if (!dir.empty()) {
      // The '/' after the folder is required, so "su" does not match "sub/nested.txt".
      if (!rest.starts_with(dir) || rest.size() <= dir.size() || rest[dir.size()] != '/') continue;
      rest.remove_prefix(dir.size() + 1);
    }
    if (rest.find('/') == std::string_view::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace embed
