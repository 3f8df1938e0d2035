/*
 * Reduces a file entry's folder and name to one relative path by running both through the same
 * component splitter, folder first, into one shared string.
 */
#include "tavrilon/core/filepath.h"

namespace tavrilon::core {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends the non-empty, non-"." components of `text` to `out`, '\' between
// them; false on a ".." component.
bool AppendComponents(std::string_view text, std::string& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return false;
    // Leading, doubled and trailing separators give empty parts, so "\a\\b/" becomes "a\b".
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '\\';
      out += part;
    }
    // Steps over the separator; after the last component this is size + 1, which still ends the
    // loop.
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> JoinedPath(const FileRepr& file) {
  if (file.file_name.empty() || file.file_name == "." || file.file_name == "..") return std::nullopt;
  std::string path;
  if (!AppendComponents(file.path, path) || !AppendComponents(file.file_name, path)) return std::nullopt;
  return path;
}

}  // namespace tavrilon::core
