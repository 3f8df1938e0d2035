/*
 * Implements the LPath operations that work on text alone, without asking the operating system.
 * Each one reads the stored '/' text and builds a new value, so no LPath is changed in place. Most
 * first drop one trailing '/', which makes C:/x/ and C:/x behave alike; a drive root needs special
 * care there, because C:/ would shrink to C:. Where an operation can fail, the plain form returns
 * an empty optional or an error, and its Must form turns that into a panic.
 */
#include "pkg/path/localpath/localpath.h"

#include <algorithm>

#include "base/wintext/wintext.h"
#include "pkg/path/pathtext/slashes.h"
#include "pkg/path/pathtext/unicodetext.h"

namespace localpath {

using pathtext::TrimOneLeading;
using pathtext::TrimOneTrailing;

namespace {

bool IsShare(std::string_view s) { return s.starts_with("//"); }

// The length test excludes both the bare drive C: and longer paths such as C:/x. The drive letter
// itself is not checked.
bool IsDriveRoot(std::string_view s) { return s.size() == 3 && s[1] == ':' && s[2] == '/'; }

std::string Backslashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

LPath NewFromAbsolute(std::string_view root, std::initializer_list<std::string_view> components) {
  const bool valid = root.starts_with("\\\\") || (root.size() >= 2 && root[1] == ':');
  if (!valid) errors::Panicf("path {} has invalid root", root);
  std::string_view bare = root;
  if (bare.starts_with("\\\\?\\")) bare.remove_prefix(4);
  std::string out = pathtext::ForwardSlashes(bare);
  bool first = true;
  for (std::string_view component : components) {
    if (component.empty()) continue;
    if (!(first && out.ends_with('/'))) out.push_back('/');
    out += pathtext::CleanComponent(component);
    first = false;
  }
  return LPath(std::move(out));
}

std::string LPath::String() const { return Backslashes(path_); }

std::string LPath::ToFilesystemPath() const {
  if (IsShare(path_)) return String();
  return "\\\\?\\" + String();
}

// The braces select the initializer_list overload; without them this would call itself forever.
LPath LPath::Join(std::string_view component) const { return Join({component}); }

LPath LPath::Join(std::initializer_list<std::string_view> components) const {
  std::string out(TrimOneTrailing(path_));
  bool joined = false;
  for (std::string_view component : components) {
    if (component.empty()) continue;
    out.push_back('/');
    out += pathtext::CleanComponent(component);
    joined = true;
  }
  // With nothing appended, out holds C: for a drive root, so the original is returned instead. Any
  // other path joined with nothing comes back without its trailing '/'.
  if (!joined && IsDriveRoot(path_)) return *this;
  return LPath(std::move(out));
}

LPath LPath::JoinRel(const relativepath::Path& rel) const {
  if (rel.String() == relativepath::Root().String()) return *this;
  std::string out(TrimOneTrailing(path_));
  out.push_back('/');
  out += TrimOneLeading(rel.String());
  return LPath(std::move(out));
}

std::optional<LPath> LPath::Dir() const {
  const std::string_view trimmed = TrimOneTrailing(path_);
  // //srv/share has three slashes once trimmed and //srv/share/x has four, so three or fewer means
  // there is no parent. This must precede the rfind below, which would otherwise give //srv as the
  // parent of //srv/share.
  if (IsShare(trimmed) && std::count(trimmed.begin(), trimmed.end(), '/') <= 3) {
    return std::nullopt;  // //server/share is the top of a share
  }
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return LPath("/");
  if (slash == 2) return LPath(std::string(trimmed.substr(0, slash + 1)));  // C:/x gives C:/
  return LPath(std::string(trimmed.substr(0, slash)));
}

LPath LPath::MustDir() const {
  std::optional<LPath> dir = Dir();
  if (!dir) errors::Panicf("Could not mustDir for{}", String());
  return *std::move(dir);
}

// From C:/a/b/c, three levels give C:/ and a fourth gives nullopt, because the root has no parent.
std::optional<LPath> LPath::RecursiveDir(int levels) const {
  LPath current = *this;
  for (int i = 0; i < levels; ++i) {
    std::optional<LPath> dir = current.Dir();
    if (!dir) return std::nullopt;
    current = *std::move(dir);
  }
  return current;
}

std::string LPath::Base() const {
  std::string_view rest = TrimOneTrailing(path_);
  if (rest.ends_with(':')) rest.remove_suffix(1);
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(slash + 1));
}

std::string LPath::Ext() const {
  // The index runs one ahead of the character it reads, so the unsigned counter can stop at 0
  // without wrapping. A path ending in '/' stops at once and has no extension.
  for (std::size_t i = path_.size(); i > 0; --i) {
    const char c = path_[i - 1];
    if (c == '.') return path_.substr(i - 1);
    if (c == '/' || c == '\\') break;
  }
  return {};
}

LPath LPath::AppendExtension(std::string_view ext) const {
  std::string out = path_;
  out.push_back('.');
  out += ext;
  return LPath(std::move(out));
}

LPath LPath::RenameBase(std::string_view name) const {
  const std::string_view trimmed = TrimOneTrailing(path_);
  // The base is cut off by length from the trimmed text: C:/a/b/ becomes C:/a/b, losing one
  // character leaves C:/a/, and the new name follows.
  const std::size_t base = std::min(Base().size(), trimmed.size());
  std::string out(trimmed.substr(0, trimmed.size() - base));
  out += name;
  return LPath(std::move(out));
}

std::vector<std::string> LPath::Components() const {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path_.find('/', start);
    // For the last part slash is npos, and substr limits the huge count to the end of the text. A
    // trailing '/' gives an empty last element, and empty text gives one empty element.
    parts.push_back(path_.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool LPath::IsRoot() const {
  // //srv/share/x also has four slashes, so the last character must be checked too.
  if (IsShare(path_)) return std::count(path_.begin(), path_.end(), '/') == 4 && path_.back() == '/';
  return IsDriveRoot(path_);
}

std::string LPath::GetDrive() const {
  std::string_view s = path_;
  if (s.starts_with("\\\\.\\") || s.starts_with("\\\\?\\")) s.remove_prefix(4);
  return std::string(s.substr(0, 2));
}

bool LPath::Equal(const LPath& other) const {
  return TrimOneTrailing(path_) == TrimOneTrailing(other.path_);
}

bool LPath::CaseInsensitiveEqual(const LPath& other) const {
  return wintext::EqualFold(TrimOneTrailing(path_), TrimOneTrailing(other.path_));
}

bool LPath::IsParentOf(const LPath& other) const { return pathtext::IsStrictlyBelow(path_, other.path_); }

errors::Result<relativepath::Path> LPath::RelativeTo(const LPath& base) const {
  // Equality is tested first because a path is never its own parent and would otherwise end in the
  // error below.
  if (Equal(base)) return relativepath::Root();
  if (!base.IsParentOf(*this)) return errors::Failf("{} is not a child of {}", String(), base.String());
  // Cutting at the base's length relies on the IsParentOf check above. For C:/a/b the base C:/a
  // leaves /b and the base C:/a/ leaves b; trimming one leading '/' makes both b.
  const std::string_view rest = TrimOneLeading(std::string_view(path_).substr(base.path_.size()));
  return relativepath::New({rest});
}

relativepath::Path LPath::MustRelativeTo(const LPath& base) const {
  auto relative = RelativeTo(base);
  // The message is passed as an argument, not as the format, so braces in a path name are not read
  // as placeholders.
  if (!relative) errors::Panicf("{}", relative.error().Message());
  return *std::move(relative);
}

LPath LPath::AsNFC() const { return LPath(pathtext::NFC(path_)); }

LPath LPath::AsNFD() const { return LPath(pathtext::NFD(path_)); }

}  // namespace localpath
