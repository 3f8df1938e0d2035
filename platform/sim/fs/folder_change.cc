// What a folder handle changes in its folder: entries deleted and renamed,
// the entry itself and never what a link leads to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "fs/folder_internal.h"
#include "fs/names.h"
#include "machine/host_error.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "security/file_access.h"
#include "vss/snapshot_share.h"

namespace platform::sim {

// `stored` must be the name as the folder holds it, since no case-blind lookup is done here. The
// snapshot check and the write hold are left to the caller, as Remove does. Rights are checked
// before open handles, so a caller without the right learns of that first.
errors::Status RemoveEntryAt(std::string_view op, std::string_view path, const std::filesystem::path& root,
                             int dirfd, const std::string& stored) {
  struct stat st {};
  if (::fstatat(dirfd, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errors::Fail(Win32PathError(op, path, errno == ENOENT ? kErrorFileNotFound : Win32FromErrno(errno)));
  }
  const auto entry = EntryPath(dirfd, stored);
  if (auto allowed = CheckDelete(op, path, root, entry); !allowed) return allowed;
  // Only plain files are checked for open handles; folders and links go straight on to the
  // removal.
  if (S_ISREG(st.st_mode)) {
    if (auto free = CheckNotHeld(op, path, entry); !free) return free;
  }
  // unlinkat removes a folder only with AT_REMOVEDIR, and then only an empty one. A link is
  // removed itself, its target left alone.
  if (::unlinkat(dirfd, stored.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    const int err = errno;
    std::uint32_t code = Win32FromErrno(err);
    // A host may report a folder that is not empty with either errno, so both get the same code.
    if (err == ENOTEMPTY || err == EEXIST) code = kErrorDirNotEmpty;
    if (err == ENOENT) code = kErrorFileNotFound;
    return errors::Fail(Win32PathError(op, path, code));
  }
  return {};
}

}  // namespace platform::sim

namespace platform::fs {

using errors::Fail;
namespace stdfs = std::filesystem;

namespace {

// The volume (drives/<L>, shares/<server>/<share>, snapshots/<n>) that holds
// the open folder `fd`, as the names below the machine root; empty when it
// lies on none.
std::string VolumeOf(const stdfs::path& root, int fd) {
  // The descriptor's link tells where the folder is now, whatever path opened it.
  std::error_code ec;
  const auto host = stdfs::read_symlink(sim::FdPath(fd), ec);
  if (ec) return {};
  // That link has its symlinks resolved, so the root must be resolved too. If /tmp/m led to
  // /data/m, then /data/m/drives/C would otherwise not lie below the root and no volume would be
  // found.
  auto real_root = stdfs::canonical(root, ec);
  if (ec) real_root = root;
  std::vector<std::string> names;
  for (const auto& part : host.lexically_relative(real_root)) names.push_back(part.string());
  std::size_t depth = 0;
  if (!names.empty() && (names[0] == "drives" || names[0] == "snapshots")) depth = 2;
  if (!names.empty() && names[0] == "shares") depth = 3;
  // "drives" alone is above every volume and gives empty, while drives/C/Users/x gives
  // "drives/C/".
  if (depth == 0 || names.size() < depth) return {};
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += names[i] + "/";
  return out;
}

}  // namespace

Status Folder::Remove(std::string_view name) const {
  constexpr std::string_view kOp = "remove";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  if (impl_->in_snapshot) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  // Taken before the lookup and held until return, so the lookup, the checks and the removal share
  // one hold.
  sim::snapshots::WriteHold hold(impl_->gate);
  const auto stored = sim::FindEntry(dirfd, name);
  if (!stored) return Fail(Win32PathError(kOp, path, kErrorFileNotFound));
  return sim::RemoveEntryAt(kOp, path, impl_->root, dirfd, *stored);
}

// Works in order: handles and names, volume, the source's checks, the target's checks under the
// name lock, then the rename. Nothing is changed before renameat2, so an earlier return leaves
// both folders as they were.
Status Folder::Rename(std::string_view name, const Folder& to, std::string_view new_name, bool replace) const {
  const std::string from_path = sim::JoinName(name_, name);
  const std::string to_path = sim::JoinName(to.Name(), new_name);
  // The checks below serve only as yes or no. Their own errors name one path, so this builds one
  // that names both.
  auto failure = [&](std::uint32_t code) {
    return Fail(errors::Error::WithCode(code, fmt::format("rename {} {}: {}", from_path, to_path, SystemMessage(code))));
  };
  const int dirfd = sim::Fd(*this);
  const int tofd = sim::Fd(to);
  if (dirfd < 0 || tofd < 0) return failure(kErrorInvalidHandle);
  if (!sim::CheckSingleName("rename", from_path, name) || !sim::CheckSingleName("rename", to_path, new_name)) {
    return failure(kErrorInvalidName);
  }
  if (impl_->in_snapshot || to.impl()->in_snapshot) return failure(kErrorAccessDenied);
  const auto& root = impl_->root;
  const std::string volume = VolumeOf(root, dirfd);
  // The volumes are compared by name because two of them, such as drives/C and drives/D, may share
  // one host filesystem, where the host would allow the move. A folder on no volume is refused as
  // well.
  if (volume.empty() || volume != VolumeOf(root, tofd)) return failure(kErrorNotSameDevice);
  sim::snapshots::WriteHold hold(impl_->gate);

  const auto stored = sim::FindEntry(dirfd, name);
  struct stat source {};
  if (!stored || ::fstatat(dirfd, stored->c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(kErrorFileNotFound);
  }
  const auto source_entry = sim::EntryPath(dirfd, *stored);
  if (S_ISREG(source.st_mode) && !sim::CheckNotHeld("rename", from_path, source_entry)) {
    return failure(kErrorSharingViolation);
  }
  if (!sim::CheckDelete("rename", from_path, root, source_entry)) return failure(kErrorAccessDenied);
  const bool folder = S_ISDIR(source.st_mode);

  // The target's name is looked up under its folder's name lock.
  auto lock = sim::NameLock::Take(root, sim::FdPath(tofd));
  // Starts as the caller's spelling and is changed only when another file is replaced.
  std::string target(new_name);
  bool replacing = false;
  if (const auto existing = sim::FindEntry(tofd, new_name)) {
    struct stat st {};
    if (::fstatat(tofd, existing->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(sim::Win32FromErrno(errno));
    // Device and inode together identify a file, so a match under another spelling is not mistaken
    // for a second file.
    const bool itself = st.st_dev == source.st_dev && st.st_ino == source.st_ino;
    if (itself && *existing == new_name) return {};  // the name it has
    if (!itself) {
      // Only a plain file is replaced, and only when asked.
      if (!replace) return failure(kErrorAlreadyExists);
      // The replaced entry must be a plain, writable file and the source no folder, even with
      // `replace` set.
      if (!S_ISREG(st.st_mode) || sim::IsReadOnly(st) || folder) return failure(kErrorAccessDenied);
      const auto target_entry = sim::EntryPath(tofd, *existing);
      if (!sim::CheckNotHeld("rename", to_path, target_entry)) return failure(kErrorSharingViolation);
      if (!sim::CheckDelete("rename", to_path, root, target_entry)) return failure(kErrorAccessDenied);
      // The replaced file's stored name stays: moving to "readme.txt" over "README.TXT" leaves
      // "README.TXT". Using the new spelling would leave two entries that differ only in case.
      target = *existing;
      replacing = true;
    }
    // Else the same entry under another letter case: it takes the new case.
  }
  if (!sim::CheckCreate("rename", to_path, root, sim::EntryPath(tofd, target), folder)) {
    return failure(kErrorAccessDenied);
  }
  // Read now, because after the rename this path no longer leads to the entry. KeepOwner gets it
  // with the new path below.
  const std::string owner = sim::OwnerOf(root, source_entry);
  // Unless a replacement was checked above, RENAME_NOREPLACE makes the host refuse a target that
  // exists by now, instead of overwriting it. That refusal is EEXIST and becomes "already exists".
  if (::renameat2(dirfd, stored->c_str(), tofd, target.c_str(), replacing ? 0 : RENAME_NOREPLACE) != 0) {
    const int err = errno;
    std::uint32_t code = sim::Win32FromErrno(err);
    if (err == ENOENT) code = kErrorFileNotFound;
    if (err == EEXIST || err == ENOTEMPTY) code = kErrorAlreadyExists;
    if (err == EXDEV) code = kErrorNotSameDevice;
    if (err == EISDIR || err == ENOTDIR) code = kErrorAccessDenied;
    return failure(code);
  }
  // The lock has covered everything from the target's lookup to the rename. The name is now taken,
  // so it can go before the owner is recorded.
  lock.Release();
  sim::KeepOwner(root, sim::EntryPath(tofd, target), owner);
  return {};
}

}  // namespace platform::fs
