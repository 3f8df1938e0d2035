/*
 * Judges a request path by its text alone, without looking at a disk. CheckRequestPath turns away
 * an empty path, then one that is too long, and leaves the form to NotFullPath, which returns a
 * reason or nothing. The empty check must stay first, because NotFullPath reads the first
 * character without testing the size.
 */
#include "pkg/vss/service/requestpath.h"

#include <optional>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/vss/service/copy/quoted_path.h"

namespace vssservice {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Why `path` (not empty) is not a full path of a drive; nullopt when it is.
std::optional<std::string> NotFullPath(std::string_view path) {
  const bool drive = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  if (drive && path.size() >= 3 && IsSeparator(path[2])) {
    // Separators alone after the root name nothing, so "D:/\" fails just as "C:\" does.
    if (path.find_first_not_of("\\/", 3) == std::string_view::npos) return "it names no file";
    return std::nullopt;
  }
  if (drive) return fmt::format("it is relative to the current folder of drive {}", path.substr(0, 2));
  // Tested before the single separator below, or "\\server\share" would be reported as relative to
  // the current drive.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\?\C:\x", "\\.\C:\x", "\\?\UNC\server\share\x", "\\?\GLOBALROOT\...".
    if (path.size() >= 3 && (path[2] == '?' || path[2] == '.')) return "device paths are not served";
    return "share paths are not served";
  }
  if (IsSeparator(path[0])) return "it is relative to the current drive";
  return "it is relative";
}

}  // namespace

errors::Status CheckRequestPath(RequestPath which, std::string_view path) {
  const std::string_view name = which == RequestPath::Source ? "source" : "destination";
  if (path.empty()) return errors::Failf("{} path is empty: a full path such as C:\\folder\\file is needed", name);
  // The limit counts UTF-16 units, not bytes: U+00E9 is two bytes in UTF-8 but one unit.
  const std::size_t units = wintext::ToUtf16(path).size();
  if (units > kMaxPathUnits) {
    return errors::Failf("{} path is longer than Windows allows ({} characters, at most {})", name, units,
                         kMaxPathUnits);
  }
  if (auto why = NotFullPath(path)) {
    return errors::Failf("{} path \"{}\" is not a full path such as C:\\folder\\file: {}", name,
                         vsscopy::QuotedPath(path), *why);
  }
  return {};
}

}  // namespace vssservice
