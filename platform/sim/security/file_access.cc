// The descriptors of files in host extended attributes, the descriptor in
// effect computed through inheritance, and the checks of file operations.
#include "security/file_access.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <tuple>

#include "machine/host_error.h"
#include "platform/identity.h"
#include "platform/win32_error.h"
#include "security/security_internal.h"
#include "simcontrol/machine.h"

namespace platform::sim {
namespace {

namespace stdfs = std::filesystem;
namespace sec = platform::security;
using sec::Ace;
using sec::SecurityDescriptor;

// Linux allows the `user.` namespace on regular files and directories only, so a symbolic link
// carries no own part and storing one on it fails; it reads as what its folder passes on.
constexpr const char* kAttribute = "user.zarvo.security";

// The path followed through every link; a missing final entry is taken as
// named below its followed folder.
stdfs::path Real(const stdfs::path& host, bool follow) {
  std::error_code ec;
  if (follow) {
    auto real = stdfs::canonical(host, ec);
    if (!ec) return real;
  }
  // Without `follow` only the parent is resolved, so a link stays itself. A parent that cannot be
  // resolved leaves the path as given.
  auto parent = stdfs::canonical(host.parent_path(), ec);
  if (ec) return host;
  return parent / host.filename();
}

// The volume root (drives/<L>, shares/<server>/<share>, snapshots/<n>) that
// holds `real`, and the names from it down to `real`.
std::optional<std::pair<stdfs::path, std::vector<std::string>>> VolumeOf(const stdfs::path& root,
                                                                        const stdfs::path& real) {
  std::error_code ec;
  auto real_root = stdfs::canonical(root, ec);
  if (ec) real_root = root;
  // With root /m, /m/drives/C/Windows/Temp gives the volume /m/drives/C and the names {Windows,
  // Temp}. The comparison is purely textual, so both sides have to be canonical: a link in one of
  // them would hide that the entry lies inside.
  auto inside = real.lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  std::vector<std::string> names;
  for (const auto& part : inside) names.push_back(part.string());
  std::size_t depth = 0;
  if (names[0] == "drives" || names[0] == "snapshots") depth = 2;
  if (names[0] == "shares") depth = 3;
  // The machine root itself comes out as `.`, matches no kind and stays at depth 0, as does a
  // folder like `drives` with no drive named below it: neither is on a volume.
  if (depth == 0 || names.size() < depth) return std::nullopt;
  stdfs::path volume = real_root;
  for (std::size_t i = 0; i < depth; ++i) volume /= names[i];
  return std::pair{volume, std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(depth), names.end())};
}

// A missing entry counts as a file. The second stat overwrites `st` with the link's target, so the
// link test has to come before it.
bool IsFolder(const stdfs::path& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  // A junction is a folder; so is a link to one.
  return S_ISLNK(st.st_mode) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Below runs this once per level, so what a folder receives is the input for its children. An
// entry has to keep its OI/CI flags to reach further down, and inherit-only is dropped where the
// entry starts to apply to the folder itself.
void Inherit(const std::vector<Ace>& from, bool folder, const std::string& owner, std::vector<Ace>& into) {
  constexpr std::uint32_t kInheritable = sec::kObjectInheritAce | sec::kContainerInheritAce;
  for (const auto& ace : from) {
    if ((ace.flags & kInheritable) == 0) continue;
    const bool no_propagate = (ace.flags & sec::kNoPropagateInheritAce) != 0;
    const bool creator = ace.sid == sec::kSidCreatorOwner;
    const std::string sid = creator ? owner : ace.sid;
    if (!folder) {
      // A file passes nothing on, so its entry keeps no inheritance flags. A CREATOR OWNER entry
      // is dropped when the owner is unknown, as there is no SID to put in its place.
      if ((ace.flags & sec::kObjectInheritAce) != 0 && !sid.empty()) {
        into.push_back({ace.type, sec::kInheritedAce, ace.mask, sid});
      }
      continue;
    }
    const std::uint32_t passed = (ace.flags & kInheritable) | sec::kInheritedAce;
    if ((ace.flags & sec::kContainerInheritAce) == 0) {
      // Object-inherit only: it goes on to the files below, through this folder.
      if (!no_propagate) into.push_back({ace.type, passed | sec::kInheritOnlyAce, ace.mask, ace.sid});
      continue;
    }
    // One creator entry becomes two. (A;OICIIO;GA;;;CO) on C:\Windows gives a new folder owned by
    // S an entry for S that applies there, and an inherit-only CO entry that still has OI and CI.
    // A file made below by T then gets its entry for T, not for S.
    if (creator) {
      if (!sid.empty()) into.push_back({ace.type, sec::kInheritedAce, ace.mask, sid});
      if (!no_propagate) into.push_back({ace.type, passed | sec::kInheritOnlyAce, ace.mask, ace.sid});
    } else {
      // With no-propagate the entry applies to this folder but loses OI/CI, so it stops after one
      // level.
      into.push_back({ace.type, no_propagate ? sec::kInheritedAce : passed, ace.mask, sid});
    }
  }
}

namespace {

// One level down: the entry `host` (a folder or not) below a folder whose
// descriptor is `above`.
SecurityDescriptor Below(const SecurityDescriptor& above, const stdfs::path& host, bool folder) {
  auto own = ReadOwnDescriptor(host);
  SecurityDescriptor out;
  // A level without a stored owner takes the one above it, so an owner holds downwards until a
  // level names another. It is settled before Inherit runs, which puts it in place of CREATOR
  // OWNER.
  out.owner = own && !own->owner.empty() ? own->owner : above.owner;
  out.dacl_protected = own && own->dacl_protected;
  if (own) out.dacl = own->dacl;
  out.has_dacl = (own && own->has_dacl) || (above.has_dacl && !out.dacl_protected);
  // Appending keeps the level's explicit entries ahead of the inherited ones. A protected level
  // skips this, which also cuts off everything below it from the entries further up.
  if (above.has_dacl && !out.dacl_protected) Inherit(above.dacl, folder, out.owner, out.dacl);
  return out;
}

// Reads the stored part of every level on each call and keeps nothing, so a change on a high
// folder shows below it at once. The volume root has nothing above it: its own part alone is the
// start.
SecurityDescriptor AtReal(const stdfs::path& root, const stdfs::path& real) {
  auto volume = VolumeOf(root, real);
  if (!volume) return {};
  stdfs::path at = volume->first;
  SecurityDescriptor current = ReadOwnDescriptor(at).value_or(SecurityDescriptor{});
  const auto& names = volume->second;
  for (std::size_t i = 0; i < names.size(); ++i) {
    at /= names[i];
    // Every level above the last is a folder of the real path.
    current = Below(current, at, i + 1 < names.size() || IsFolder(at));
  }
  return current;
}

errors::Status Denied(std::string_view op, std::string_view path) {
  return errors::Fail(Win32PathError(op, path, kErrorAccessDenied));
}

// The own part stored in an attribute read by `get` (lgetxattr or
// fgetxattr with its first argument bound).
template <typename Get>
std::optional<SecurityDescriptor> ReadOwn(Get get) {
  char buffer[4096];
  ssize_t n = get(buffer, sizeof(buffer));
  std::string text;
  // ERANGE means the value is longer than the buffer, so its size is asked for and it is read
  // again. It may change between the calls: a shorter value is cut to its new length, a longer one
  // fails and counts as none.
  if (n < 0 && errno == ERANGE) {
    n = get(nullptr, 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    n = get(text.data(), text.size());
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
  } else if (n < 0) {
    return std::nullopt;
  } else {
    text.assign(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = sec::ConvertStringSecurityDescriptor(text);
  if (!parsed) return std::nullopt;  // not ours to trust: as if there were none
  return *parsed;
}

// The text stored for an own part.
std::string OwnText(const SecurityDescriptor& own) {
  SecurityDescriptor stored = own;
  // Inherited entries are worked out anew on each read. Stored, they would appear twice and stay
  // behind after a change to the folder, so a caller may pass in a descriptor from
  // EffectiveDescriptor.
  std::erase_if(stored.dacl, [](const Ace& a) { return (a.flags & sec::kInheritedAce) != 0; });
  return sec::ConvertSecurityDescriptorToString(stored);
}

}  // namespace

std::optional<SecurityDescriptor> ReadOwnDescriptor(const stdfs::path& host) {
  return ReadOwn([&](void* out, std::size_t size) { return ::lgetxattr(host.c_str(), kAttribute, out, size); });
}

std::optional<SecurityDescriptor> ReadOwnDescriptor(int fd) {
  return ReadOwn([&](void* out, std::size_t size) { return ::fgetxattr(fd, kAttribute, out, size); });
}

errors::Status WriteOwnDescriptor(const stdfs::path& host, const SecurityDescriptor& own) {
  const std::string text = OwnText(own);
  if (::lsetxattr(host.c_str(), kAttribute, text.data(), text.size(), 0) != 0) {
    return errors::Fail(Win32Error(Win32FromErrno(errno)));
  }
  return {};
}

errors::Status WriteOwnDescriptor(int fd, const SecurityDescriptor& own) {
  const std::string text = OwnText(own);
  if (::fsetxattr(fd, kAttribute, text.data(), text.size(), 0) != 0) {
    return errors::Fail(Win32Error(Win32FromErrno(errno)));
  }
  return {};
}

SecurityDescriptor EffectiveDescriptor(const stdfs::path& root, const stdfs::path& host, bool follow) {
  return AtReal(root, Real(host, follow));
}

errors::Result<sec::TokenInformation> CurrentToken() {
  ZARVO_ASSIGN_OR_RETURN(auto identity, CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto root, machine::Root());
  using Key = std::tuple<std::string, std::string, bool, std::uint32_t>;
  // The root is part of the key, so a token built for one machine is not returned for another.
  Key key{root.string(), identity.sid, identity.elevated, identity.session};
  static std::mutex mu;
  static std::optional<std::pair<Key, sec::TokenInformation>> cache;
  {
    std::lock_guard lock(mu);
    if (cache && cache->first == key) return cache->second;
  }
  // The lock is not held while the machine loads. Two threads may build the same token at once;
  // the later one replaces the cached copy.
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(root));
  ZARVO_ASSIGN_OR_RETURN(auto token, sec::TokenFor(info, identity.sid, identity.elevated, identity.session));
  std::lock_guard lock(mu);
  cache.emplace(key, token);
  return token;
}

std::string DefaultOwner(const sec::TokenInformation& token) {
  // SYSTEM keeps its own SID even if its groups list Administrators.
  if (token.user != sec::kSidLocalSystem &&
      std::find(token.groups.begin(), token.groups.end(), sec::kSidAdministrators) != token.groups.end()) {
    return sec::kSidAdministrators;
  }
  return token.user;
}

bool MayAssignOwner(const sec::TokenInformation& token, const std::string& owner) {
  const bool group = owner == sec::kSidAdministrators &&
                     std::find(token.groups.begin(), token.groups.end(), owner) != token.groups.end();
  return owner == token.user || group || token.elevated;
}

errors::Status CheckAccess(std::string_view op, std::string_view path, const stdfs::path& root, const stdfs::path& host,
                           std::uint32_t desired) {
  ZARVO_ASSIGN_OR_RETURN(auto token, CurrentToken());
  // A missing entry in an existing folder is judged as a file with just what that folder passes
  // on, since Real still names it there.
  if (!sec::AccessCheck(EffectiveDescriptor(root, host, true), token, desired)) return Denied(op, path);
  return {};
}

errors::Status CheckCreate(std::string_view op, std::string_view path, const stdfs::path& root, const stdfs::path& host,
                           bool folder) {
  struct stat st {};
  if (::stat(host.parent_path().c_str(), &st) != 0) return {};  // the operation fails on its own
  ZARVO_ASSIGN_OR_RETURN(auto token, CurrentToken());
  const auto parent = EffectiveDescriptor(root, host.parent_path(), true);
  if (!sec::AccessCheck(parent, token, folder ? sec::kFileAddSubdirectory : sec::kFileAddFile)) {
    return Denied(op, path);
  }
  return {};
}

errors::Status CheckDelete(std::string_view op, std::string_view path, const stdfs::path& root,
                           const stdfs::path& host) {
  ZARVO_ASSIGN_OR_RETURN(auto token, CurrentToken());
  // Links are not followed, because deleting a link leaves its target alone. Either right is
  // enough, so the folder is looked at only when the entry itself does not grant DELETE.
  if (sec::AccessCheck(EffectiveDescriptor(root, host, false), token, sec::kDelete)) return {};
  if (sec::AccessCheck(EffectiveDescriptor(root, host.parent_path(), true), token, sec::kFileDeleteChild)) return {};
  return Denied(op, path);
}

void RecordCreator(const stdfs::path& root, const stdfs::path& host) {
  auto token = CurrentToken();
  if (!token) return;
  KeepOwner(root, host, DefaultOwner(*token));
}

std::string OwnerOf(const stdfs::path& root, const stdfs::path& host) {
  // This is the effective owner, not just the stored one: an entry may owe it to its present
  // folder, and that can no longer be worked out after the rename.
  return EffectiveDescriptor(root, host, false).owner;
}

void KeepOwner(const stdfs::path& root, const stdfs::path& host, const std::string& owner) {
  if (owner.empty()) return;
  const auto above = EffectiveDescriptor(root, host.parent_path(), true);
  auto own = ReadOwnDescriptor(host);
  // A file with no stored owner that moves from a folder of A to one of B arrives with `owner` A;
  // B differs, so A is stored. Moved to another folder of A, it needs no write.
  if (own && !own->owner.empty()) {
    if (own->owner == owner) return;
  } else if (above.owner == owner) {
    return;  // it reads as its folder's owner already
  }
  // Starting from the existing own part keeps the explicit entries and the protection; only the
  // owner changes.
  SecurityDescriptor stored = own.value_or(SecurityDescriptor{});
  stored.owner = owner;
  (void)WriteOwnDescriptor(host, stored);
}

}  // namespace platform::sim
