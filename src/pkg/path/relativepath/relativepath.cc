/*
 * Builds, splits and compares '/'-separated paths purely as text. New cleans its components, while
 * Join and FromRaw keep text as given, so a stored path may hold backslashes, doubled slashes or a
 * trailing '/'. RelativeTo builds on Equal and IsParentOf, and TopChildDirectory on RelativeTo and
 * Split. No operation changes the path it is called on.
 */
#include "pkg/path/relativepath/relativepath.h"

#include "base/wintext/wintext.h"
#include "pkg/path/pathtext/slashes.h"
#include "pkg/path/pathtext/unicodetext.h"

namespace relativepath {

using pathtext::TrimOneLeading;
using pathtext::TrimOneTrailing;

const Path& Root() {
  // Built on first use, so static initialisers elsewhere can call this in any order.
  static const Path kRoot = Path::FromRaw("/");
  return kRoot;
}

Path New(std::initializer_list<std::string_view> components) {
  std::string out;
  for (std::string_view component : components) {
    if (component.empty()) continue;
    out.push_back('/');
    out += pathtext::NFC(pathtext::CleanComponent(component));
  }
  return Path(std::move(out));
}

Path Path::Join(std::string_view component) const { return Join({component}); }

Path Path::Join(std::initializer_list<std::string_view> components) const {
  // The root trims to empty text here, so joining "a" gives "/a" and not "//a".
  std::string out(TrimOneTrailing(path_));
  for (std::string_view component : components) {
    if (component.empty()) continue;
    out.push_back('/');
    out += component;
  }
  if (out.empty()) return Root();
  return Path(std::move(out));
}

Path Path::JoinRel(const Path& other) const {
  if (other.path_ == Root().path_) return *this;
  std::string out(TrimOneTrailing(path_));
  out.push_back('/');
  out += TrimOneLeading(other.path_);
  return Path(std::move(out));
}

std::optional<Path> Path::Dir() const {
  // "/a/b/" is cut to "/a/b", whose last '/' at index 2 gives the parent "/a". The root is cut to
  // empty text and has no '/' to find.
  const std::string_view trimmed = TrimOneTrailing(path_);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return Root();
  return Path(std::string(trimmed.substr(0, slash)));
}

Path Path::DirOrRoot() const { return Dir().value_or(Root()); }

std::string Path::Base() const {
  const std::string_view trimmed = TrimOneTrailing(path_);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(trimmed.substr(slash + 1));
}

std::vector<std::string> Path::Split() const {
  std::vector<std::string> parts;
  std::string_view rest = path_;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    // For the last part slash is npos, and substr clamps the huge count to the end. Doubled
    // slashes inside give empty parts: "/a//b" splits into "a", "" and "b".
    parts.emplace_back(rest.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::vector<Path> Path::AsStack() const {
  if (path_ == Root().path_) return {Root()};
  std::vector<Path> stack;
  std::string prefix;
  for (const std::string& part : Split()) {
    prefix += '/';
    prefix += part;
    stack.push_back(Path(prefix));
  }
  return stack;
}

bool Path::Equal(const Path& other) const {
  if (path_ == "/") return other.path_ == "/";
  return TrimOneTrailing(path_) == TrimOneTrailing(other.path_);
}

bool Path::CaseInsensitiveEqual(const Path& other) const {
  return wintext::EqualFold(TrimOneTrailing(path_), TrimOneTrailing(other.path_));
}

bool Path::IsParentOf(const Path& other) const { return pathtext::IsStrictlyBelow(path_, other.path_); }

errors::Result<Path> Path::RelativeTo(const Path& base) const {
  if (Equal(base)) return Root();
  if (!base.IsParentOf(*this)) return errors::Failf("{} is not a child of {}", path_, base.path_);
  std::string out = "/";
  // IsParentOf has shown that the base is a prefix, so substr stays in range. Of "/a/b", the base
  // "/a" leaves "/b" and the base "/a/" leaves "b"; both give "/b".
  out += TrimOneLeading(std::string_view(path_).substr(base.path_.size()));
  return Path(std::move(out));
}

errors::Result<std::string> Path::TopChildDirectory(const Path& child) const {
  if (Equal(child)) return errors::Failf("{} is equal to {}", path_, child.path_);
  auto relative = child.RelativeTo(*this);
  if (!relative) return errors::Failf("{} is not a child of {}", child.path_, path_);
  std::vector<std::string> parts = relative->Split();
  // Reached when only slashes remain below this path: "/a//" under "/a" is not Equal, yet it
  // splits into nothing.
  if (parts.empty()) return errors::Failf("{} is equal to {}", path_, child.path_);
  return std::move(parts.front());
}

bool Path::Less(const Path& other) const {
  const std::string_view a = path_;
  const std::string_view b = other.path_;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size()) {
    if (j >= b.size()) return false;
    const pathtext::CodePoint ca = pathtext::DecodeAt(a, i);
    const pathtext::CodePoint cb = pathtext::DecodeAt(b, j);
    if (ca.value != cb.value) {
      // '/' is 0x2F and a blank is 0x20, so plain code point order would put "/a b" before "/a/b".
      if (ca.value == '/') return true;
      if (cb.value == '/') return false;
      return ca.value < cb.value;
    }
    // Equal values can differ in length: a bad byte reads as U+FFFD with length 1, while an
    // encoded U+FFFD takes 3.
    i += ca.length;
    j += cb.length;
  }
  // All of a matched, so it is less only when b goes on: "/a" comes before "/a/".
  return j < b.size();
}

}  // namespace relativepath
