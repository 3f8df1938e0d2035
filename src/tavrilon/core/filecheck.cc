#include "tavrilon/core/filecheck.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <utf8proc.h>

namespace tavrilon::core {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The text in double quotes, each backslash and quote escaped.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Why `text` may not stand in a file name or folder path, or nullopt.
std::optional<std::string> BadCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0) return "not UTF-8";
    if (cp < 0x20 || cp == 0x7f) return "control character";
    if (cp == ':') return "':' (drive or stream)";
    if (cp == '<' || cp == '>' || cp == '"' || cp == '|' || cp == '?' || cp == '*') {
      return fmt::format("character '{}'", static_cast<char>(cp));
    }
    bytes += used;
    left -= used;
  }
  return std::nullopt;
}

std::optional<std::string> BadPath(std::string_view path) {
  if (auto bad = BadCharacters(path)) return *bad + " in Path";
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::string("share prefix in Path");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return std::string("\"..\" component in Path");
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

}  // namespace

const errors::Error& ErrInvalidFileRepr() {
  static const errors::Error error("invalid file entry");
  return error;
}

errors::Status CheckFileRepr(const FileRepr& file) {
  std::optional<std::string> reason = BadPath(file.Path);
  if (!reason) reason = BadFileName(file.FileName);
  if (!reason) reason = BadSha256(file.Sha256);
  if (!reason && file.Size < 0) reason = "negative Size";
  if (!reason) return {};
  return errors::Fail(ErrInvalidFileRepr().WrapAs(fmt::format("Path {} FileName {}: {}: {}", Quote(file.Path),
                                                               Quote(file.FileName), *reason,
                                                               ErrInvalidFileRepr().Message())));
}

errors::Status CheckFiles(const FileList& files) {
  if (!files) return {};
  for (const FileRepr& file : *files) {
    if (auto checked = CheckFileRepr(file); !checked) return checked;
  }
  return {};
}

}  // namespace tavrilon::core
