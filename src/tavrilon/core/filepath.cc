#include "tavrilon/core/filepath.h"

#include <utf8proc.h>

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
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '\\';
      out += part;
    }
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

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0) {  // not UTF-8: keep the byte
      out += static_cast<char>(*bytes);
      ++bytes;
      --left;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(cp), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
    bytes += used;
    left -= used;
  }
  return out;
}

}  // namespace tavrilon::core
