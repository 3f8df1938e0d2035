// GetFullPathName and the current folder, with Windows' rules.
#include <unistd.h>

#include <vector>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/resolve.h"
#include "fs/winpath.h"

namespace platform::fs {

using errors::Fail;
using errors::Failf;
namespace {

using sim::IsSeparator;

// Tests ASCII ranges by hand, so the answer doesn't depend on the locale and bytes of a multi-byte
// character never pass for a drive letter.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The root of a full path ("C:" or "\\server\share") and the rest after it.
std::pair<std::string, std::string> SplitRoot(const std::string& full) {
  // Only backslashes are looked for, so callers must have turned "/" into "\" first. The search
  // starts at 2 to skip the leading pair: in "\\srv\share\a" it stops at 5 and 11, giving
  // "\\srv\share" and "\a". With no third or fourth separator the whole string is the root, so
  // ".." can't remove the server or share.
  if (full.size() >= 2 && full[0] == '\\' && full[1] == '\\') {
    std::size_t server_end = full.find('\\', 2);
    if (server_end == std::string::npos) return {full, ""};
    std::size_t share_end = full.find('\\', server_end + 1);
    if (share_end == std::string::npos) return {full, ""};
    return {full.substr(0, share_end), full.substr(share_end)};
  }
  // Needs at least two characters, since substr(2) throws on a shorter string.
  return {full.substr(0, 2), full.substr(2)};
}

// Joins root and the components of `rest`, resolving "." and ".." (never
// above the root) and trimming trailing periods and blanks as Windows does.
std::string Normalize(const std::string& root, std::string_view rest) {
  // Taken from the raw text because the loop drops separators, and "C:\a\" must keep its last one.
  bool trailing_separator = !rest.empty() && IsSeparator(rest.back());
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string name(rest.substr(i, j - i));
    bool last = j >= rest.size();
    i = j;
    // "." and ".." are dealt with before any trimming, which would otherwise strip their periods
    // and lose their meaning.
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // Only a name that ends the path loses all its trailing periods and blanks. In "C:\a\b.\" the
    // last name counts as an inner one, because a separator follows it.
    if (last && !trailing_separator) {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
      // A last name such as "..." trims to nothing, but the separator before it stays: "C:\a\..."
      // gives "C:\a\".
      if (name.empty()) {
        trailing_separator = true;
        continue;
      }
    } else if (name.size() >= 2 && name.back() == '.' && name[name.size() - 2] != '.') {
      name.pop_back();  // one trailing period of an inner name goes
    }
    parts.push_back(std::move(name));
  }
  std::string out = root;
  for (const auto& p : parts) out += "\\" + p;
  bool drive_root = root.size() == 2 && root[1] == ':';
  // A bare "C:" would mean the current folder of the drive, so an empty drive path becomes "C:\".
  // A share root gets a separator only if the input ended in one.
  if (trailing_separator || (parts.empty() && drive_root)) out += "\\";
  return out;
}

}  // namespace

Result<std::string> GetCurrentDirectory() {
  auto root = machine::Root();
  if (!root) return Fail(root.error());
  // A host path that doesn't fit makes getcwd return null, which leads to the fallback below.
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) != nullptr) {
    if (auto win = machine::FromHost(*root, buf.data())) {
      std::string cwd = *win;
      // The length test spares "C:\", whose separator is part of the root.
      if (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
      return cwd;
    }
  }
  // Reached when the host folder can't be read or maps to no Windows path, so a missing machine
  // root is the only error callers see.
  return std::string("C:\\Windows\\system32");
}

Result<std::string> GetFullPathName(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail(Win32PathError("GetFullPathName", path, kErrorInvalidName));
  }
  // Must come before the slash conversion: in a verbatim path "/" and ".." are kept as they stand.
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") return std::string(path);

  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    // "\\.\C:\x" keeps its device prefix; "\\server\share\x" its share.
    if (p.size() >= 4 && p[2] == '.' && p[3] == '\\') {
      // In "\\.\C:\x" the search from 4 stops at 6, so the root is "\\.\C:" and ".." can't climb
      // past the device. A device name alone is returned without normalizing.
      std::size_t dev_end = p.find('\\', 4);
      if (dev_end == std::string::npos) return p;
      return Normalize(p.substr(0, dev_end), std::string_view(p).substr(dev_end));
    }
    auto [root, rest] = SplitRoot(p);
    return Normalize(root, rest);
  }
  if (p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && p[2] == '\\') {
    return Normalize(p.substr(0, 2), std::string_view(p).substr(2));
  }

  // Only relative forms get this far, so a full path never depends on the current folder.
  auto cwd = GetCurrentDirectory();
  if (!cwd) return Fail(cwd.error().Wrap(fmt::format("GetFullPathName {}", path)));
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
    // Drive-relative "C:x": against the current folder when it is on that
    // drive, else against the drive's root.
    std::string base = wintext::EqualFold(cwd->substr(0, 2), p.substr(0, 2)) ? *cwd : p.substr(0, 2) + "\\";
    // For "D:x" with the current folder on C:, the base "D:\" splits into "D:" and "\". The joined
    // rest is "\\x", and Normalize skips the doubled separator to give "D:\x".
    auto [root, rest] = SplitRoot(base);
    std::string tail = p.substr(2);
    return Normalize(root, tail.empty() ? rest : rest + "\\" + tail);
  }
  auto [root, rest] = SplitRoot(*cwd);
  if (!p.empty() && p[0] == '\\') return Normalize(root, p);  // rooted "\x"
  // Joining an empty path would leave a separator at the end of the text, and Normalize would keep
  // it.
  if (p.empty()) return Normalize(root, rest);
  return Normalize(root, rest + "\\" + p);
}

}  // namespace platform::fs

namespace platform::sim {

using errors::Fail;
using errors::Failf;

errors::Result<Resolved> Resolve(std::string_view op, std::string_view path) {
  auto root = machine::Root();
  if (!root) return errors::Fail(root.error().Wrap(fmt::format("{} {}", op, path)));
  auto full = fs::GetFullPathName(path);
  if (!full) {
    auto code = full.error().Code();
    // A coded error is built anew under the caller's operation and the path as given, so the
    // message doesn't name GetFullPathName. An error without a code is wrapped instead.
    if (code) return errors::Fail(Win32PathError(op, path, *code));
    return errors::Fail(full.error().Wrap(fmt::format("{} {}", op, path)));
  }
  auto host = machine::ToHost(*root, *full);
  if (!host) return errors::Fail(Win32PathError(op, path, host.error().Code().value_or(kErrorPathNotFound)));
  return Resolved{*root, std::move(*full), std::move(*host)};
}

}  // namespace platform::sim
