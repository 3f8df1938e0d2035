// Security descriptors of files: reading and setting them, folders made with
// one, and access checks by path. Storage and inheritance: file_access.cc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "fs/folder_internal.h"
#include "fs/fs_internal.h"
#include "fs/resolve.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "security/file_access.h"
#include "security/security_internal.h"
#include "simcontrol/machine.h"
#include "vss/snapshot_share.h"

namespace platform::security {
namespace {

using process::internal::Win32;
namespace stdfs = std::filesystem;

struct Target {
  stdfs::path root;
  stdfs::path host;
  std::string windows;  // the full path as given
};

// The existing file or folder a path names (a dangling link included).
Result<Target> Existing(std::string_view op, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto r, sim::Resolve(op, path));
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(r.host, ec))) {
    bool folder = stdfs::is_directory(r.host.parent_path(), ec);
    return errors::Fail(Win32(folder ? kErrorFileNotFound : kErrorPathNotFound, r.full));
  }
  // Named as the machine names it (no "\\?\" prefix, stored letter case).
  auto windows = machine::FromHost(r.root, r.host);
  return Target{r.root, r.host, windows ? *windows : r.full};
}

// Windows keeps each entry's owner when its folder changes hands; here an
// entry without an owner of its own has its folder's, so the entries
// directly in a folder that changes owner get the old one written on them.
// Links have none of their own to keep.
void KeepEntryOwners(const stdfs::path& root, const stdfs::path& folder, const std::string& owner) {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
    if (entry.is_symlink(ec)) continue;
    auto own = sim::ReadOwnDescriptor(entry.path()).value_or(SecurityDescriptor{});
    if (!own.owner.empty()) continue;
    own.owner = owner;
    sim::snapshots::Unshare(root, entry.path());
    (void)sim::WriteOwnDescriptor(entry.path(), own);
  }
}

}  // namespace

Status SetEntrySecurity(const stdfs::path& root, const stdfs::path& host, int fd, bool in_snapshot,
                        std::string_view context, std::uint32_t what, const SecurityDescriptor& security) {
  ZARVO_ASSIGN_OR_RETURN(auto token, sim::CurrentToken());
  const auto current = sim::EffectiveDescriptor(root, host, true);
  std::uint32_t needed = 0;
  if ((what & kOwnerSecurityInformation) != 0) {
    if (security.owner.empty() || !sim::MayAssignOwner(token, security.owner)) {
      return errors::Fail(Win32(kErrorAccessDenied, context));
    }
    needed |= kWriteOwner;
  }
  if ((what & kDaclSecurityInformation) != 0) needed |= kWriteDac;
  if (!AccessCheck(current, token, needed)) return errors::Fail(Win32(kErrorAccessDenied, context));

  // The descriptor is stored on the final target, as Windows opens the path
  // (or on what the handle holds).
  stdfs::path final_host;
  if (fd < 0) {
    std::error_code ec;
    final_host = stdfs::canonical(host, ec);
    if (ec) return errors::Fail(Win32(kErrorFileNotFound, context));
  }
  SecurityDescriptor own =
      (fd >= 0 ? sim::ReadOwnDescriptor(fd) : sim::ReadOwnDescriptor(final_host)).value_or(SecurityDescriptor{});
  // The owner in effect stays the file's own when the folder above changes.
  if (own.owner.empty()) own.owner = current.owner;
  if ((what & kOwnerSecurityInformation) != 0) own.owner = security.owner;
  if ((what & kDaclSecurityInformation) != 0) {
    own.has_dacl = true;
    own.dacl.clear();
    for (const auto& ace : security.dacl) {
      if ((ace.flags & kInheritedAce) == 0) own.dacl.push_back(ace);
    }
    if ((what & kProtectedDaclSecurityInformation) != 0 || security.dacl_protected) {
      own.dacl_protected = true;
    } else if ((what & kUnprotectedDaclSecurityInformation) != 0) {
      own.dacl_protected = false;
    }
  }
  // The descriptor is the inode's: nothing in a snapshot changes, and a
  // snapshot sharing the file gets its own copy first.
  if (in_snapshot) return errors::Fail(Win32(kErrorAccessDenied, context));
  sim::snapshots::WriteHold hold(root);
  if (fd >= 0) {
    sim::snapshots::Unshare(root, fd);
  } else {
    sim::snapshots::Unshare(root, final_host);
  }
  if (own.owner != current.owner) {
    const stdfs::path entry = fd >= 0 ? sim::FdPath(fd) : final_host;
    std::error_code ec;
    if (stdfs::is_directory(entry, ec)) KeepEntryOwners(root, entry, current.owner);
  }
  auto written = fd >= 0 ? sim::WriteOwnDescriptor(fd, own) : sim::WriteOwnDescriptor(final_host, own);
  if (!written) return errors::Fail(Win32(written.error().Code().value_or(kErrorAccessDenied), context));
  return {};
}

Status SetNamedSecurityInfo(std::string_view path, std::uint32_t what, const SecurityDescriptor& security) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Existing("SetNamedSecurityInfo", path));
  return SetEntrySecurity(target.root, target.host, -1, sim::snapshots::InSnapshot(target.root, target.host),
                          target.windows, what, security);
}

Status CreateDirectory(std::string_view path, const SecurityDescriptor& security) {
  ZARVO_ASSIGN_OR_RETURN(auto token, sim::CurrentToken());
  if (!security.owner.empty() && security.owner != sim::DefaultOwner(token) && !sim::MayAssignOwner(token, security.owner)) {
    return errors::Fail(Win32(kErrorAccessDenied, std::string(path)));
  }
  ZARVO_ASSIGN_OR_RETURN(auto r, sim::Resolve("mkdir", path));
  // Made under a temporary name and renamed into place once its descriptor is
  // on it, so that it never exists without it.
  ZARVO_RETURN_IF_ERROR(sim::CheckCreate("mkdir", path, r.root, r.host, true));
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("mkdir", path, r.root, r.host));
  sim::snapshots::WriteHold hold(r.root);
  std::error_code ec;
  if (stdfs::exists(stdfs::symlink_status(r.host, ec))) {
    return errors::Fail(Win32PathError("mkdir", path, kErrorAlreadyExists));
  }
  static std::atomic<unsigned> counter{0};
  const stdfs::path fresh =
      r.host.parent_path() / fmt::format(".zarvo-new-{}-{}-{}", ::getpid(), counter.fetch_add(1), std::random_device{}());
  if (::mkdir(fresh.c_str(), 0777) != 0) {
    return errors::Fail(Win32PathError("mkdir", path, errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied));
  }
  SecurityDescriptor own = security;
  own.has_dacl = true;
  if (own.owner.empty()) own.owner = sim::DefaultOwner(token);
  auto written = sim::WriteOwnDescriptor(fresh, own);
  // renameat2 without replacing: an entry made meanwhile wins.
  if (written && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, r.host.c_str(), RENAME_NOREPLACE) != 0) {
    written = errors::Fail(Win32PathError("mkdir", path, errno == EEXIST ? kErrorAlreadyExists : kErrorAccessDenied));
  }
  if (!written) {
    stdfs::remove_all(fresh, ec);
    return written;
  }
  return {};
}

Result<SecurityDescriptor> GetNamedSecurityInfo(std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Existing("GetNamedSecurityInfo", path));
  return sim::EffectiveDescriptor(target.root, target.host, true);
}

Result<bool> AccessCheck(std::string_view path, std::uint32_t desired) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Existing("AccessCheck", path));
  ZARVO_ASSIGN_OR_RETURN(auto token, sim::CurrentToken());
  return AccessCheck(sim::EffectiveDescriptor(target.root, target.host, true), token, desired);
}

Result<bool> AccessCheckForToken(std::string_view path, std::uint32_t desired, const process::ProcessIdentity& token) {
  ZARVO_ASSIGN_OR_RETURN(auto target, Existing("AccessCheck", path));
  ZARVO_ASSIGN_OR_RETURN(auto info, machine::Load(target.root));
  ZARVO_ASSIGN_OR_RETURN(auto groups, TokenFor(info, token.sid, token.elevated, token.session));
  return AccessCheck(sim::EffectiveDescriptor(target.root, target.host, true), groups, desired);
}

}  // namespace platform::security
