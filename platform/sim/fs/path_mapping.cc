// Windows paths to host files below the machine root and back.
#include <sys/stat.h>

#include <fmt/format.h>

#include <vector>

#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"
#include "fs/names.h"
#include "fs/winpath.h"

namespace platform::machine {

using errors::Fail;
using errors::Failf;
namespace {

namespace stdfs = std::filesystem;

// Uses lstat, so a link counts as an entry even when its target is missing.
bool Exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Follows links, unlike Exists, so a drive or snapshot may be a link to a directory.
bool IsDir(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

errors::Error MappingError(std::string_view path, std::uint32_t code) {
  return Win32PathError("map", path, code);
}

// Appends `names` to `base`, taking the stored name of every entry that exists
// under another letter case; the first missing name and the rest stay as given.
stdfs::path Lookup(stdfs::path base, const std::vector<std::string_view>& names) {
  // Tries the spelling as given with a single lstat, which saves reading every folder on the way
  // when the case already matches.
  stdfs::path exact = base;
  for (auto n : names) exact /= n;
  if (Exists(exact)) return exact;
  std::size_t i = 0;
  while (i < names.size()) {
    // StoredEntry returns the plain joined path when nothing matches, so Exists has to tell a hit
    // from a miss. For "users", "ALICE", "new", "x" with only Users/alice stored, the walk takes
    // "Users" and "alice", misses "new" and stops with i at 3; the loop below then appends "x".
    stdfs::path next = sim::StoredEntry(base, names[i++]);
    const bool found = Exists(next);
    base = std::move(next);
    if (!found) break;
  }
  for (; i < names.size(); ++i) base /= names[i];
  return base;
}

// The names are views into `rest`, whose text must outlive them. `full` serves only the error
// message.
Result<std::vector<std::string_view>> Components(std::string_view full, std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && sim::IsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !sim::IsSeparator(rest[j])) ++j;
    std::string_view name = rest.substr(i, j - i);
    i = j;
    if (name.empty() || name == ".") continue;
    // ".." is refused, not resolved: GetFullPathName has already removed it from ordinary paths,
    // but verbatim ones come through with it. Appended to a host path, it would step out of the
    // folder reached so far.
    if (name == ".." || !sim::ValidName(name)) return Fail(MappingError(full, kErrorInvalidName));
    out.push_back(name);
  }
  return out;
}

}  // namespace

Result<stdfs::path> ToHost(const stdfs::path& root, std::string_view windows_path) {
  // The host calls take C strings, so a NUL would cut the path short and reach another file.
  if (windows_path.find('\0') != std::string_view::npos) {
    return Fail(MappingError(windows_path, kErrorInvalidName));
  }
  // Tried before the drive and share forms, so a device path is never read as one of those.
  if (auto device = sim::vss::SplitDevicePath(windows_path)) {
    // A shadow copy's device object: the snapshot's copy of its drive.
    stdfs::path base = root / "snapshots" / std::to_string(device->number);
    if (!IsDir(base)) return Fail(MappingError(windows_path, kErrorPathNotFound));
    auto names = Components(windows_path, device->rest);
    if (!names) return Fail(names.error());
    return Lookup(std::move(base), *names);
  }
  auto split = sim::SplitAbsolute(windows_path);
  if (!split) return Fail(MappingError(windows_path, kErrorPathNotFound));
  auto names = Components(windows_path, split->rest);
  if (!names) return Fail(names.error());

  stdfs::path base;
  if (split->kind == sim::AbsolutePath::Kind::Drive) {
    base = root / "drives" / std::string(1, split->drive);
    // A drive exists only if its directory does. Checking here gives path-not-found for the drive
    // itself, before any names are looked up.
    if (!IsDir(base)) return Fail(MappingError(windows_path, kErrorPathNotFound));
  } else {
    // The host would read "." and ".." as folders, not names, so they're refused as server or
    // share. A path with a server but no share fails here too.
    if (split->share.empty() || !sim::ValidName(split->server) || !sim::ValidName(split->share) ||
        split->server == "." || split->server == ".." || split->share == "." || split->share == "..") {
      return Fail(MappingError(windows_path, 161));  // ERROR_BAD_PATHNAME
    }
    // Server and share are matched without regard to case like other names. A share that doesn't
    // exist isn't reported here; the path is still formed with the names as given.
    base = Lookup(root / "shares", {split->server, split->share});
  }
  return Lookup(std::move(base), *names);
}

Result<stdfs::path> ToHost(std::string_view windows_path) {
  auto root = Root();
  if (!root) return Fail(root.error());
  return ToHost(*root, windows_path);
}

Result<std::string> FromHost(const stdfs::path& root, const stdfs::path& host_path) {
  auto map = [](const stdfs::path& r, const stdfs::path& h) -> std::optional<std::string> {
    // Works on the text alone, without touching the disk. A path outside the root starts with
    // "..", and an empty result means no relative form exists.
    stdfs::path rel = h.lexically_relative(r);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& p : rel) {
      // Drops the "." that stands for the root itself and the empty element left by a trailing
      // slash, so the counts below see real names only.
      if (!p.empty() && p != ".") parts.push_back(p.string());
    }
    std::string out;
    std::size_t first = 0;
    // "drives/C/Users" gives "C:" and then "\Users". "drives" alone has too few parts and maps to
    // nothing, as do the machine's other folders.
    if (parts.size() >= 2 && parts[0] == "drives" && parts[1].size() == 1) {
      out = fmt::format("{}:", parts[1]);
      first = 2;
    } else if (parts.size() >= 2 && parts[0] == "snapshots" && parts[1].find_first_not_of("0123456789") ==
                                                                       std::string::npos) {
      out = fmt::format("{}{}", sim::vss::kDevicePrefix, parts[1]);
      first = 2;
    } else if (parts.size() >= 3 && parts[0] == "shares") {
      out = fmt::format("\\\\{}\\{}", parts[1], parts[2]);
      first = 3;
    } else {
      return std::nullopt;
    }
    for (std::size_t i = first; i < parts.size(); ++i) out += "\\" + parts[i];
    // A drive or snapshot root ends in a separator, so "drives/C" becomes "C:\" and not the
    // drive-relative "C:". A share root is left without one.
    if (first == 2 && parts.size() == 2) out += "\\";
    return out;
  };
  if (!host_path.is_absolute()) {
    return Fail(errors::Error::WithCode(kErrorPathNotFound,
                                        fmt::format("{} is not a path of the machine", host_path.string())));
  }
  if (auto out = map(root.lexically_normal(), host_path.lexically_normal())) return *out;
  // The same folders reached through another spelling (a linked temporary folder).
  std::error_code ec;
  // Resolves links in both paths so that they can be compared; the weak form accepts a tail that
  // doesn't exist yet. This reads the disk, so it's tried only after the textual comparison fails.
  auto croot = stdfs::weakly_canonical(root, ec);
  auto chost = stdfs::weakly_canonical(host_path, ec);
  if (!ec) {
    if (auto out = map(croot, chost)) return *out;
  }
  return Fail(errors::Error::WithCode(
      kErrorPathNotFound, fmt::format("{} is on no drive of the machine", host_path.string())));
}

Result<std::string> FromHost(const stdfs::path& host_path) {
  auto root = Root();
  if (!root) return Fail(root.error());
  return FromHost(*root, host_path);
}

}  // namespace platform::machine
