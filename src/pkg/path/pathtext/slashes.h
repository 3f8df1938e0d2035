// Small text helpers for '/'-separated paths.
#pragma once

#include <string>
#include <string_view>

#include "pkg/path/pathtext/unicodetext.h"

namespace pathtext {

// The text minus exactly one trailing '/' (when there is one).
[[nodiscard]] inline std::string_view TrimOneTrailing(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The text minus exactly one leading '/' (when there is one).
[[nodiscard]] inline std::string_view TrimOneLeading(std::string_view s) {
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// Every '\' turned into '/'.
[[nodiscard]] inline std::string ForwardSlashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A component as joined onto a path: '\' turned into '/' and all '/' trimmed
// from both ends.
[[nodiscard]] inline std::string CleanComponent(std::string_view component) {
  const std::string slashed = ForwardSlashes(component);
  const std::size_t first = slashed.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const std::size_t last = slashed.find_last_not_of('/');
  return slashed.substr(first, last - first + 1);
}

// True when `prefix` followed by '/' (none added when it already ends in '/')
// is a byte prefix of `other` minus one trailing '/': `other` lies strictly
// below `prefix`.
[[nodiscard]] inline bool IsStrictlyBelow(std::string_view prefix, std::string_view other) {
  std::string parent(prefix);
  if (parent.empty() || parent.back() != '/') parent.push_back('/');
  return TrimOneTrailing(other).starts_with(parent);
}

}  // namespace pathtext
