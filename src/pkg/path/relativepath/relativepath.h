// Relative paths: a location below some base folder, written with '/' and
// starting with '/' ("/a/b"). `New` puts every component into Unicode NFC.
// The root relative path is "/" (`Root`); the empty text is the empty path,
// which is not the root. A Path is a plain value; nothing here touches files.
//
// Several operations ignore exactly one trailing '/' ("minus one trailing '/'").
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace relativepath {

class Path {
 public:
  // The empty path.
  Path() = default;

  // A path holding exactly this text, unchecked (for decoders of stored values).
  [[nodiscard]] static Path FromRaw(std::string raw) { return Path(std::move(raw)); }

  // The stored text; `ToBytes` gives its bytes. Never fail.
  [[nodiscard]] const std::string& String() const { return path_; }
  [[nodiscard]] std::string ToBytes() const { return path_; }
  [[nodiscard]] bool IsEmpty() const { return path_.empty(); }

  // This path minus one trailing '/', then '/' and each non-empty component
  // exactly as given (no conversion, trimming or normalisation). An empty
  // result is `Root`.
  [[nodiscard]] Path Join(std::string_view component) const;
  [[nodiscard]] Path Join(std::initializer_list<std::string_view> components) const;

  // This path when `other` is `Root`; else this path minus one trailing '/',
  // '/', and `other` minus one leading '/'.
  [[nodiscard]] Path JoinRel(const Path& other) const;

  // The parent: nullopt for the root and the empty path (no '/' left once one
  // trailing '/' is dropped); `Root` for "/a".
  [[nodiscard]] std::optional<Path> Dir() const;
  // `Dir`, or `Root` when there is no parent.
  [[nodiscard]] Path DirOrRoot() const;

  // The last component (one trailing '/' ignored); empty for the root.
  [[nodiscard]] std::string Base() const;

  // The components: the text with all '/' trimmed from both ends, split at
  // '/'; empty for the root and the empty path.
  [[nodiscard]] std::vector<std::string> Split() const;

  // The chain of paths leading down to this one: /a, /a/b, /a/b/c for /a/b/c;
  // [Root] for the root; empty for the empty path.
  [[nodiscard]] std::vector<Path> AsStack() const;

  // Byte equality, one trailing '/' ignored on each side; the root "/" equals
  // only "/".
  [[nodiscard]] bool Equal(const Path& other) const;
  // Equality of names as Windows compares them (wintext::EqualFold), one
  // trailing '/' ignored on each side.
  [[nodiscard]] bool CaseInsensitiveEqual(const Path& other) const;

  // True when `other` lies strictly below this path (case-sensitive); `Root`
  // is the parent of every path other than itself and the empty path.
  [[nodiscard]] bool IsParentOf(const Path& other) const;

  // This path relative to `base`: `Root` when equal, "/rest" when below base;
  // otherwise the error "<p> is not a child of <base>".
  [[nodiscard]] errors::Result<Path> RelativeTo(const Path& base) const;

  // The first component of `child` below this path, as a bare name (b for
  // this /a and child /a/b/c). Fails with "<p> is equal to <child>" or
  // "<child> is not a child of <p>".
  [[nodiscard]] errors::Result<std::string> TopChildDirectory(const Path& child) const;

  // The sort order of relative paths: code point by code point, with '/'
  // before every other character, so a folder's entries follow the folder
  // directly (/a, /a/b, /a b, /a0). A path is not less than itself.
  [[nodiscard]] bool Less(const Path& other) const;

 private:
  explicit Path(std::string path) : path_(std::move(path)) {}
  friend Path New(std::initializer_list<std::string_view> components);
  std::string path_;
};

// The root relative path, "/".
[[nodiscard]] const Path& Root();

// For each non-empty component in order: '/', then the component with every
// '\' turned into '/', trimmed of '/' at both ends and put into NFC (a
// component that trims to nothing still adds its '/'). No non-empty
// component gives the empty path. Never fails.
[[nodiscard]] Path New(std::initializer_list<std::string_view> components);

// Orders paths by `Less`, for sorted containers and std::sort.
struct LessOrder {
  [[nodiscard]] bool operator()(const Path& a, const Path& b) const { return a.Less(b); }
};

}  // namespace relativepath

template <>
struct fmt::formatter<relativepath::Path> : fmt::formatter<std::string_view> {
  auto format(const relativepath::Path& p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.String(), ctx);
  }
};
