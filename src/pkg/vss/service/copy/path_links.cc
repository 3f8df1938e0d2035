// The walk down a path's components.
#include "pkg/vss/service/copy/path_links.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/path/files/links.h"
#include "pkg/vss/service/copy/quoted_path.h"
#include "platform/fs.h"
#include "platform/win32_error.h"

namespace vsscopy {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && files::SamePathText(text.substr(0, prefix.size()), prefix);
}

bool IsDriveRoot(std::string_view text) { return text.size() >= 3 && text[1] == ':' && text[2] == '\\'; }

// The end of `count` components of `path` starting at `from`, past their
// separator; the components must not be empty.
std::optional<std::size_t> After(std::string_view path, std::size_t from, int count) {
  std::size_t at = from;
  for (int i = 0; i < count; ++i) {
    if (at >= path.size()) return std::nullopt;
    std::size_t cut = path.find('\\', at);
    if (cut == at) return std::nullopt;
    if (cut == kNone) return i + 1 == count ? std::optional(path.size()) : std::nullopt;
    at = cut + 1;
  }
  return at;
}

// The length of the part of a full path that names its volume.
std::optional<std::size_t> RootLength(std::string_view path) {
  if (IsDriveRoot(path)) return 3;
  constexpr std::string_view kLong = "\\\\?\\";
  if (path.starts_with(kLong)) {
    std::string_view rest = path.substr(kLong.size());
    if (IsDriveRoot(rest)) return kLong.size() + 3;
    if (StartsWithNoCase(rest, "UNC\\")) return After(path, kLong.size() + 4, 2);
    if (StartsWithNoCase(rest, "GLOBALROOT\\Device\\")) return After(path, kLong.size() + 18, 1);
    return std::nullopt;
  }
  if (path.starts_with("\\\\")) return After(path, 2, 2);
  return std::nullopt;
}

// True when the reparse point at `path` stands for another name (a junction,
// a symbolic link, a mount point: the name-surrogate bit of its tag), or
// when its tag cannot be read. Placeholders of cloud or deduplicated files
// are reparse points that lead nowhere else.
bool LeadsElsewhere(std::string_view path) {
  constexpr std::uint32_t kNameSurrogate = 0x20000000;
  auto data = platform::fs::GetReparsePoint(path);
  if (!data || data->size() < 4) return true;
  std::uint32_t tag = 0;
  for (int i = 3; i >= 0; --i) tag = (tag << 8) | std::to_integer<std::uint32_t>((*data)[static_cast<std::size_t>(i)]);
  return (tag & kNameSurrogate) != 0;
}

errors::Status Denied(std::string message) {
  return errors::Fail(errors::Error::WithCode(platform::kErrorAccessDenied, std::move(message)));
}

}  // namespace

errors::Status CheckNoLinkOnPath(std::string_view path) {
  auto root = RootLength(path);
  if (!root) return Denied(fmt::format("access denied: {} is not a full path", QuotedPath(path)));
  std::size_t at = *root;
  while (at < path.size()) {
    std::size_t cut = path.find('\\', at);
    if (cut == kNone) cut = path.size();
    if (cut > at) {
      std::string_view component = path.substr(0, cut);
      auto info = platform::fs::Lstat(component);
      if (!info) return {};
      if (info->IsReparsePoint() && LeadsElsewhere(component)) {
        return Denied(fmt::format("access denied: {} leads through the link or junction {}", QuotedPath(path),
                                QuotedPath(component)));
      }
    }
    at = cut + 1;
  }
  return {};
}

}  // namespace vsscopy
