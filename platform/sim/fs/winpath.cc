/*
 * Takes Windows path text apart without touching any file. SplitAbsolute tries the device prefixes
 * first, then a share, then a drive, and gives nothing for a path that fits none of them. BaseName
 * and ValidName work on single components and keep no state.
 */
#include "fs/winpath.h"

#include "base/wintext/wintext.h"

namespace platform::sim {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<AbsolutePath> SplitAbsolute(std::string_view path) {
  AbsolutePath out;
  // Fills the result only after its checks have passed. "c:\x" gives drive 'C' and rest "\x"; "C:"
  // alone passes with an empty rest.
  auto drive_at = [&](std::string_view p) -> bool {
    if (p.size() < 2 || !IsLetter(p[0]) || p[1] != ':') return false;
    if (p.size() > 2 && !IsSeparator(p[2])) return false;  // "C:x" is drive-relative
    out.kind = AbsolutePath::Kind::Drive;
    out.drive = UpperAscii(p[0]);
    out.rest = std::string(p.substr(2));
    return true;
  };
  // "srv\data\f.txt" gives server "srv", share "data" and rest "\f.txt".
  auto share_at = [&](std::string_view p) -> bool {
    std::size_t i = 0;
    while (i < p.size() && !IsSeparator(p[i])) ++i;
    if (i == 0) return false;
    out.kind = AbsolutePath::Kind::Share;
    out.server = std::string(p.substr(0, i));
    // Steps over the separator, or stays at the end for "srv" alone, which keeps substr in range
    // and leaves the share empty.
    std::size_t j = i < p.size() ? i + 1 : i;
    std::size_t k = j;
    while (k < p.size() && !IsSeparator(p[k])) ++k;
    out.share = std::string(p.substr(j, k - j));
    out.rest = std::string(p.substr(k));
    return true;
  };

  // Must come before the plain share test, which would read "\\?\C:\x" as a server named "?".
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
    std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && wintext::EqualFold(rest.substr(0, 3), "UNC") &&
        IsSeparator(rest[3])) {
      if (share_at(rest.substr(4))) return out;
      return std::nullopt;
    }
    if (drive_at(rest)) return out;
    return std::nullopt;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (share_at(path.substr(2))) return out;
    return std::nullopt;
  }
  if (drive_at(path)) return out;
  return std::nullopt;
}

// Closing separators are dropped first, so "C:\a\" gives "a".
std::string BaseName(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  std::string_view base = path.substr(i);
  if (base.size() == 2 && base[1] == ':') return {};  // a drive root
  return std::string(base);
}

bool ValidName(std::string_view name) {
  for (char c : name) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would count as control
    // characters without this cast. An empty name passes.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace platform::sim
