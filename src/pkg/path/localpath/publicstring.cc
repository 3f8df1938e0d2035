// The constructors that ask the operating system: the full-path rule and the
// HOME variable. Kept apart from the pure operations of LPath.
#include "pkg/path/pathtext/slashes.h"
#include "pkg/path/pathtext/unicodetext.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace localpath {

namespace {

// Replaces a leading "~", "%HOME%" or "$HOME" (at most one, in this order)
// by the value of HOME; a missing variable counts as empty.
std::string ExpandHome(std::string text) {
  for (std::string_view marker : {"~", "%HOME%", "$HOME"}) {
    if (text.starts_with(marker)) return platform::GetenvOrEmpty("HOME") + text.substr(marker.size());
  }
  return text;
}

}  // namespace

errors::Result<LPath> NewFromPublicString(std::string_view text) {
  std::string s(text);
  if (s.size() == 2 && s[1] == ':') s.push_back('/');  // C: is the drive's root, not its current folder
  s = ExpandHome(pathtext::NFC(s));
  ZARVO_ASSIGN_OR_RETURN(auto full, platform::fs::GetFullPathName(s));
  std::string out = pathtext::ForwardSlashes(full);
  LPath result = LPath::FromRaw(out);
  if (result.IsRoot()) return result;
  if (out.ends_with(':')) return LPath::FromRaw(out + "/");
  return LPath::FromRaw(std::string(pathtext::TrimOneTrailing(out)));
}

errors::Result<LPath> LPath::Abs() const {
  ZARVO_ASSIGN_OR_RETURN(auto full, platform::fs::GetFullPathName(String()));
  return NewFromAbsolute(full);
}

}  // namespace localpath
