/*
 * Decides whether a file entry, or the file list of a build, may be accepted, and says why not.
 * The Bad helpers return a reason or nullopt; CheckFileRepr takes the first reason, and Refuse
 * puts it with the quoted entry in front of the cause. CheckBuildFiles runs CheckFiles first,
 * because its own comparison of places relies on entries that already passed.
 */
#include "tavrilon/core/filecheck.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/path/pathtext/component.h"
#include "pkg/strings/quote/quote.h"
#include "tavrilon/core/filepath.h"

namespace tavrilon::core {
namespace {

using pathtext::BadCharacters;
using pathtext::BadComponent;
using quote::Quote;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters are checked first, so \\?\C is refused for the '?' and not as a share. The share
// prefix needs its own test because the loop skips empty components and would read \\server as
// server.
std::optional<std::string> BadPath(std::string_view path) {
  if (auto bad = BadCharacters(path)) return *bad + " in Path";
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::string("share prefix in Path");
  std::size_t start = 0;
  // Start may equal the size: an empty path or a trailing separator gives one last empty part,
  // which is skipped. For "\a\b" the parts are "", "a" and "b".
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::string("\"..\" component in Path");
    if (!part.empty() && part != ".") {
      if (auto bad = BadComponent(part)) return *bad + " in Path";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> BadFileName(std::string_view name) {
  if (name.empty()) return std::string("empty FileName");
  if (name == "." || name == "..") return std::string("FileName is not a file name");
  for (char c : name) {
    if (IsSeparator(c)) return std::string("separator in FileName");
  }
  if (auto bad = BadCharacters(name)) return *bad + " in FileName";
  if (auto bad = BadComponent(name)) return *bad + " in FileName";
  return std::nullopt;
}

std::optional<std::string> BadSha256(std::string_view sha) {
  if (sha.size() != 64) return std::string("Sha256 is not 64 hexadecimal digits");
  for (char c : sha) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::string("Sha256 is not lower-case hexadecimal");
    }
  }
  return std::nullopt;
}

std::string Entry(const FileRepr& file) {
  return fmt::format("Path {} FileName {}", Quote(file.path), Quote(file.file_name));
}

// Wrapping keeps the cause recognisable through Is() while the message gains the text in front.
errors::Status Refuse(const errors::Error& cause, std::string_view text) {
  return errors::Fail(cause.WrapAs(fmt::format("{}: {}", text, cause.Message())));
}

}  // namespace

const errors::Error& ErrInvalidFileRepr() {
  static const errors::Error error("invalid file entry");
  return error;
}

const errors::Error& ErrInvalidBuild() {
  static const errors::Error error("invalid build");
  return error;
}

errors::Status CheckFileRepr(const FileRepr& file) {
  std::optional<std::string> reason = BadPath(file.path);
  if (!reason) reason = BadFileName(file.file_name);
  if (!reason) reason = BadSha256(file.sha256);
  if (!reason && file.size < 0) reason = "negative Size";
  if (!reason && file.size > kMaxFileSize) reason = "Size above 4 GiB";
  if (!reason) return {};
  return Refuse(ErrInvalidFileRepr(), fmt::format("{}: {}", Entry(file), *reason));
}

// An absent list passes here; CheckBuildFiles refuses it afterwards.
errors::Status CheckFiles(const FileList& files) {
  if (!files) return {};
  for (const FileRepr& file : *files) {
    if (auto checked = CheckFileRepr(file); !checked) return checked;
  }
  return {};
}

errors::Status CheckBuildFiles(const FileList& files, std::string_view executable) {
  if (auto checked = CheckFiles(files); !checked) return checked;
  if (!files || files->empty()) return Refuse(ErrInvalidBuild(), "no files");
  const std::string app = wintext::FoldCase(executable);
  bool has_app = false;
  // Files and the folders they lie in, by their places as Windows compares
  // them; each with the first entry that named it.
  std::unordered_map<std::string, const FileRepr*> seen;
  std::unordered_map<std::string, const FileRepr*> folders;
  for (const FileRepr& file : *files) {
    // Every entry passed CheckFileRepr, so it names a file below the root.
    const std::string key = wintext::FoldCase(JoinedPath(file).value_or(""));
    if (auto [at, added] = seen.try_emplace(key, &file); !added) {
      return Refuse(ErrInvalidBuild(), fmt::format("{}: same file as {}", Entry(file), Entry(*at->second)));
    }
    // Catches a file that comes after an entry lying below it. The loop that follows catches the
    // opposite order, so the result does not depend on how the list is sorted.
    if (auto folder = folders.find(key); folder != folders.end()) {
      return Refuse(ErrInvalidBuild(), fmt::format("{}: a folder of {}", Entry(file), Entry(*folder->second)));
    }
    // Walks the parent folders from the top: a\b\x gives a, then a\b. The file's own name is never
    // added as a folder.
    for (std::size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1)) {
      const std::string folder = key.substr(0, cut);
      if (auto other = seen.find(folder); other != seen.end()) {
        return Refuse(ErrInvalidBuild(), fmt::format("{}: in a folder that is the file {}", Entry(file),
                                                     Entry(*other->second)));
      }
      folders.try_emplace(folder, &file);
    }
    // The key of a file in the root is its bare folded name, so bin\kestrune.exe does not match.
    has_app = has_app || key == app;
  }
  if (!has_app) return Refuse(ErrInvalidBuild(), fmt::format("no {} in the root", Quote(executable)));
  return {};
}

}  // namespace tavrilon::core
