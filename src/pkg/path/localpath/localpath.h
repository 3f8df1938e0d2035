// Absolute local paths. An LPath keeps one canonical text with '/' as the
// only separator: a drive path (C:/dir/file), a drive root (C:/, the only
// drive form ending in '/'), a share path (//server/share/dir), a share root
// (//server/share/), or the empty text (no path). It becomes the operating
// system's form only when a file-system call is made (`ToFilesystemPath`).
//
// Paths made by `NewFromPublicString` end in '/' only when they are a root;
// the other constructors keep what they are given, so every comparing
// operation ignores one trailing '/'. An LPath is a plain value.
//
// Formatted with fmt, an LPath shows its display form (C:\dir\file).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/relativepath/relativepath.h"

namespace localpath {

class LPath {
 public:
  // The empty path (`IsEmpty`).
  LPath() = default;

  // A path holding exactly this text, unchecked (for decoders of stored
  // values; code making paths uses the constructors below).
  [[nodiscard]] static LPath FromRaw(std::string raw) { return LPath(std::move(raw)); }

  // Text forms; none fails.
  // The stored '/' text.
  [[nodiscard]] const std::string& Raw() const { return path_; }
  // Every '/' replaced by '\' (C:\dir\file, \\server\share\dir).
  [[nodiscard]] std::string String() const;
  // A share path ("//..."): the display form; any other path: "\\?\" and the
  // display form (C:/ gives \\?\C:\). The only place the long-path prefix is added.
  [[nodiscard]] std::string ToFilesystemPath() const;
  // The bytes of the stored text.
  [[nodiscard]] std::string ToBytes() const { return path_; }

  // This path minus one trailing '/', then for each non-empty component '/'
  // and the component with '\' turned into '/' and '/' trimmed from both
  // ends (a component that trims to nothing still adds its '/'). A drive root
  // joined with no non-empty component stays the root (C:/, never the
  // drive-relative C:).
  [[nodiscard]] LPath Join(std::string_view component) const;
  [[nodiscard]] LPath Join(std::initializer_list<std::string_view> components) const;

  // This path when `rel` is the root; else this path minus one trailing '/',
  // '/', and `rel` minus one leading '/'.
  [[nodiscard]] LPath JoinRel(const relativepath::Path& rel) const;

  // The parent folder: C:/ for C:/x, C:/x for C:/x/y, //srv/share for
  // //srv/share/x. nullopt for a path without parent: a drive root, a share
  // root (//srv/share with or without its '/'), a text without '/'.
  [[nodiscard]] std::optional<LPath> Dir() const;
  // `Dir`; a path without parent is an unrecoverable error (errors::Panic
  // "Could not mustDir for<display form>").
  [[nodiscard]] LPath MustDir() const;
  // `Dir` applied `levels` times; nullopt as soon as a step has no parent.
  // levels <= 0 gives this path.
  [[nodiscard]] std::optional<LPath> RecursiveDir(int levels) const;

  // The last component, one trailing '/' and then one trailing ':' ignored
  // (C:/ gives C, C:/a/b/ gives b).
  [[nodiscard]] std::string Base() const;
  // The extension with its '.' (.log); empty when a '/' or '\' comes before
  // any '.' scanning from the end, or there is no '.'.
  [[nodiscard]] std::string Ext() const;
  // This path, '.', ext.
  [[nodiscard]] LPath AppendExtension(std::string_view ext) const;
  // The last component replaced by `name` (a trailing '/' is dropped first:
  // C:/a/b/ renamed to c gives C:/a/c). A root has no component to rename;
  // the result for a root is not a meaningful path.
  [[nodiscard]] LPath RenameBase(std::string_view name) const;
  // The text split at every '/' (a share path begins with two empty elements).
  [[nodiscard]] std::vector<std::string> Components() const;

  // C:/ or //server/share/ (a share root needs its trailing '/').
  [[nodiscard]] bool IsRoot() const;
  [[nodiscard]] bool IsEmpty() const { return path_.empty(); }
  // The two characters after a leading "\\.\" or "\\?\", else the first two
  // (fewer when the text is shorter).
  [[nodiscard]] std::string GetDrive() const;

  // Byte equality, one trailing '/' ignored on each side.
  [[nodiscard]] bool Equal(const LPath& other) const;
  // The same with names compared as Windows compares them (wintext::EqualFold).
  [[nodiscard]] bool CaseInsensitiveEqual(const LPath& other) const;
  // True when `other` lies strictly below this path (case-sensitive byte
  // prefix test); a path is never its own parent.
  [[nodiscard]] bool IsParentOf(const LPath& other) const;
  [[nodiscard]] bool IsChildOf(const LPath& other) const { return other.IsParentOf(*this); }

  // This path relative to `base` (normalised to NFC by relativepath::New):
  // the root when equal, /b for C:/a/b against C:/a. Fails with
  // "<p> is not a child of <base>" (display forms) when not below base.
  [[nodiscard]] errors::Result<relativepath::Path> RelativeTo(const LPath& base) const;
  // `RelativeTo`; its error is raised as an errors::Panic.
  [[nodiscard]] relativepath::Path MustRelativeTo(const LPath& base) const;

  // The text in Unicode NFC or NFD (text that is not UTF-8 stays unchanged).
  [[nodiscard]] LPath AsNFC() const;
  [[nodiscard]] LPath AsNFD() const;

  // The display form made absolute by the full-path rule
  // (platform::fs::GetFullPathName), then `NewFromAbsolute`; returns the
  // full-path rule's error as is.
  [[nodiscard]] errors::Result<LPath> Abs() const;

 private:
  explicit LPath(std::string path) : path_(std::move(path)) {}
  friend LPath NewFromAbsolute(std::string_view root,
                               std::initializer_list<std::string_view> components);
  std::string path_;
};

// A path from text typed by a user or taken from the environment, the
// registry or a system call: a bare drive (C:) means its root, the text is
// put into NFC, a leading "~", "%HOME%" or "$HOME" is replaced by HOME, the
// full-path rule makes it absolute and clean, '\' becomes '/', and only a root
// keeps a trailing '/'. Fails with the full-path rule's error.
[[nodiscard]] errors::Result<LPath> NewFromPublicString(std::string_view text);

// A path from an absolute operating-system path (C:\x, \\?\C:\x,
// \\server\share), optionally extended by components (see `LPath::Join`; no
// '/' doubled after a root ending in '/'). A root that neither starts with
// two backslashes nor has ':' as its second character is an unrecoverable
// error (errors::Panic "path <root> has invalid root").
[[nodiscard]] LPath NewFromAbsolute(std::string_view root,
                                    std::initializer_list<std::string_view> components = {});

}  // namespace localpath

template <>
struct fmt::formatter<localpath::LPath> : fmt::formatter<std::string_view> {
  auto format(const localpath::LPath& p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.String(), ctx);
  }
};
