// What a folder handle opens and makes in its folder: files opened or made
// and folders made, never through a link, each new entry made away from
// every Windows path with its descriptor on it and then moved into place
// without replacing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "fs/ended_image.h"
#include "fs/folder_internal.h"
#include "fs/names.h"
#include "fs/share.h"
#include "machine/host_error.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "security/file_access.h"
#include "vss/snapshot_share.h"

namespace platform::fs {

using errors::Fail;
namespace stdfs = std::filesystem;

namespace {

using security::SecurityDescriptor;

// What a new entry is and how it is opened.
struct NewEntry {
  bool folder = false;
  int oflags = 0;   // a file's access mode and O_APPEND
  mode_t mode = 0;  // a file's permission bits
};

// Makes the entry and opens it: a folder for listing, a file with `oflags`.
// -1 with errno when it cannot (EEXIST: the name is taken).
int MakeAt(int dirfd, const std::string& name, const NewEntry& entry) {
  if (entry.folder) {
    if (::mkdirat(dirfd, name.c_str(), 0777) != 0) return -1;
    return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return ::openat(dirfd, name.c_str(), entry.oflags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode);
}

// The machine's folder of entries being made (state/new), which no Windows
// path reaches; -1 when it cannot be opened.
int OpenStaging(const stdfs::path& root) {
  const stdfs::path staging = root / "state" / "new";
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    ::mkdir(staging.c_str(), 0700);
    fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

// Makes the entry `name` of the folder `dirfd`, with `own` as its own
// descriptor from its first moment when given, and returns its descriptor:
// what was made, whoever acts on the folder meanwhile. Made in the staging
// folder and moved into place with RENAME_NOREPLACE; where that cannot be
// (another host file system), made in place and given `own` through its
// descriptor. The caller holds the folder's name lock. -1 with errno when
// it cannot (EEXIST: the name is taken).
int Make(const stdfs::path& root, int dirfd, const std::string& name, const NewEntry& entry,
         const std::optional<SecurityDescriptor>& own) {
  static std::atomic<unsigned> counter{0};
  if (const int staging = OpenStaging(root); staging >= 0) {
    const std::string fresh = fmt::format("{}-{}-{}", ::getpid(), counter.fetch_add(1), std::random_device{}());
    const int fd = MakeAt(staging, fresh, entry);
    int err = 0;
    if (fd >= 0) {
      if (own && !sim::WriteOwnDescriptor(fd, *own)) {
        err = EACCES;
      } else if (::renameat2(staging, fresh.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
      } else {
        ::close(staging);
        return fd;
      }
      ::unlinkat(staging, fresh.c_str(), entry.folder ? AT_REMOVEDIR : 0);
      ::close(fd);
    }
    ::close(staging);
    // Only a staging folder on another host file system (or one without
    // RENAME_NOREPLACE) sends the entry to be made in place.
    if (fd >= 0 && err != EXDEV && err != EINVAL) {
      errno = err;
      return -1;
    }
  }
  const int fd = MakeAt(dirfd, name, entry);
  if (fd >= 0 && own && !sim::WriteOwnDescriptor(fd, *own)) {
    ::unlinkat(dirfd, name.c_str(), entry.folder ? AT_REMOVEDIR : 0);
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The own descriptor a new entry of the folder `dirfd` gets: `security` when
// given (its owner, else the creator's default owner), else the creator as
// owner when the folder's owner is another, else none. An owner the caller
// may not assign: ERROR_ACCESS_DENIED.
Result<std::optional<SecurityDescriptor>> OwnOfNew(std::string_view op, std::string_view path,
                                                   const stdfs::path& root, int dirfd,
                                                   const SecurityDescriptor* security) {
  ZARVO_ASSIGN_OR_RETURN(auto token, sim::CurrentToken());
  const std::string owner = sim::DefaultOwner(token);
  if (security != nullptr) {
    if (!security->owner.empty() && security->owner != owner && !sim::MayAssignOwner(token, security->owner)) {
      return Fail(Win32PathError(op, path, kErrorAccessDenied));
    }
    SecurityDescriptor own = *security;
    own.has_dacl = true;
    if (own.owner.empty()) own.owner = owner;
    return std::optional(std::move(own));
  }
  if (sim::EffectiveDescriptor(root, sim::FdPath(dirfd), true).owner == owner) {
    return std::optional<SecurityDescriptor>();
  }
  SecurityDescriptor own;
  own.owner = owner;
  return std::optional(std::move(own));
}

}  // namespace

Result<Folder> Folder::CreateFolder(std::string_view name, const SecurityDescriptor* security) const {
  constexpr std::string_view kOp = "mkdir";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  if (impl_->in_snapshot) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  const auto& root = impl_->root;
  sim::snapshots::WriteHold hold(impl_->gate);
  if (sim::FindEntry(dirfd, name)) return Fail(Win32PathError(kOp, path, kErrorAlreadyExists));
  ZARVO_RETURN_IF_ERROR(sim::CheckCreate(kOp, path, root, sim::EntryPath(dirfd, name), true));
  ZARVO_ASSIGN_OR_RETURN(auto own, OwnOfNew(kOp, path, root, dirfd, security));

  auto lock = sim::NameLock::Take(root, sim::FdPath(dirfd));
  if (sim::FindEntry(dirfd, name)) return Fail(Win32PathError(kOp, path, kErrorAlreadyExists));
  const int fd = Make(root, dirfd, std::string(name), {.folder = true}, own);
  const int err = errno;
  lock.Release();
  if (fd < 0) return Fail(Win32PathError(kOp, path, err == EEXIST ? kErrorAlreadyExists : sim::Win32FromErrno(err)));
  // The creator gets the folder it made, whatever its descriptor says.
  return Folder(std::make_unique<Impl>(fd, root, false), std::move(path));
}

Result<File> Folder::OpenFile(std::string_view name, std::uint32_t flags, std::uint32_t attributes,
                              const SecurityDescriptor* security) const {
  constexpr std::string_view kOp = "open";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  const bool create = (flags & kCreate) != 0;
  const bool exclusive = create && (flags & kExclusive) != 0;
  const bool writing = (flags & (kWrite | kAppend | kTruncate)) != 0;
  const bool reading = (flags & kRead) != 0 || !writing;
  const bool in_snapshot = impl_->in_snapshot;
  const auto& root = impl_->root;
  if (in_snapshot && (create || writing)) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  std::optional<sim::snapshots::WriteHold> hold;
  if (create || writing) hold.emplace(impl_->gate);
  const int access = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
  const int oflags = access | ((flags & kAppend) != 0 ? O_APPEND : 0);

  auto stored = sim::FindEntry(dirfd, name);
  sim::NameLock lock;
  std::optional<SecurityDescriptor> own;
  if (!stored && create) {
    ZARVO_RETURN_IF_ERROR(sim::CheckCreate(kOp, path, root, sim::EntryPath(dirfd, name), false));
    ZARVO_ASSIGN_OR_RETURN(own, OwnOfNew(kOp, path, root, dirfd, security));
    // Another creator may be making the name under another case right now.
    lock = sim::NameLock::Take(root, sim::FdPath(dirfd));
    stored = sim::FindEntry(dirfd, name);
    if (stored) lock.Release();
  }

  if (!stored) {
    if (!create) return Fail(Win32PathError(kOp, path, kErrorFileNotFound));
    const mode_t mode = (attributes & kAttributeReadOnly) != 0 ? 0444 : 0666;
    const int fd = Make(root, dirfd, std::string(name), {.oflags = oflags, .mode = mode}, own);
    const int err = errno;
    lock.Release();
    if (fd < 0) return Fail(Win32PathError(kOp, path, err == EEXIST ? kErrorFileExists : sim::Win32FromErrno(err)));
    auto impl = std::make_unique<File::Impl>(fd, root, false);
    (void)sim::TakeShare(*impl, sim::AccessOf(flags), kShareAll);  // nobody else has it yet
    return File(std::move(impl), std::move(path));
  }

  // An entry that is there: only a plain file is opened, never through a link.
  struct stat st {};
  if (::fstatat(dirfd, stored->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(Win32PathError(kOp, path, errno == ENOENT ? kErrorFileNotFound : sim::Win32FromErrno(errno)));
  }
  if (exclusive) return Fail(Win32PathError(kOp, path, kErrorFileExists));
  if (S_ISLNK(st.st_mode)) return Fail(Win32PathError(kOp, path, kErrorReparsePointEncountered));
  if (!S_ISREG(st.st_mode) || (writing && sim::IsReadOnly(st))) {
    return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  }
  // Not blocking: a pipe put there meanwhile is refused below, not waited on.
  const int fd = sim::OpenPastEndedImages(
      [&] { return ::openat(dirfd, stored->c_str(), oflags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); },
      [&](struct stat* found) { return ::fstatat(dirfd, stored->c_str(), found, AT_SYMLINK_NOFOLLOW); });
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Fail(Win32PathError(kOp, path, kErrorReparsePointEncountered));
    return Fail(Win32PathError(kOp, path, err == ENOENT ? kErrorFileNotFound : sim::Win32FromErrno(err)));
  }
  auto impl = std::make_unique<File::Impl>(fd, root, in_snapshot);
  File::Impl& state = *impl;
  File file(std::move(impl), std::move(path));
  // Judged on what was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writing && sim::IsReadOnly(st))) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorAccessDenied));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::uint32_t desired = reading ? security::kFileReadData : 0;
  if ((flags & (kWrite | kTruncate)) != 0) desired |= security::kFileWriteData;
  if ((flags & kAppend) != 0) desired |= security::kFileAppendData;
  if (auto allowed = sim::CheckAccess(kOp, file.Name(), root, sim::FdPath(fd), desired); !allowed) {
    return Fail(allowed.error());
  }
  // A snapshot's file shares its inode, and so its marks, with the drive's
  // file: reading a snapshot passes a holder by, as on Windows.
  if (!sim::TakeShare(state, sim::AccessOf(flags), kShareAll)) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorSharingViolation));
  }
  // Truncation waits until the sharing check has passed, as on Windows.
  if ((flags & kTruncate) != 0) {
    sim::snapshots::Unshare(root, fd);
    if (::ftruncate(fd, 0) != 0) return Fail(Win32PathError(kOp, file.Name(), sim::Win32FromErrno(errno)));
  }
  return file;
}

}  // namespace platform::fs
