// The folder handle's opens that share otherwise than an ordinary open: for
// READ_CONTROL alone (no sharing met, none imposed: a host descriptor with
// O_PATH, which carries no marks) and a hold without sharing (kShareNone,
// as HoldExclusive takes by path; share.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "fs/ended_image.h"
#include "fs/folder_internal.h"
#include "fs/share.h"
#include "machine/host_error.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "security/file_access.h"

namespace platform::fs {

using errors::Fail;

namespace {

// The entry `name` of the folder `dirfd` opened with `oflags` (O_NOFOLLOW
// added), when it is a plain file: judged on the descriptor opened.
Result<int> OpenPlainAt(std::string_view op, const std::string& path, int dirfd, std::string_view name, int oflags) {
  const auto stored = sim::FindEntry(dirfd, name);
  if (!stored) return Fail(Win32PathError(op, path, kErrorFileNotFound));
  const int fd = sim::OpenPastEndedImages(
      [&] { return ::openat(dirfd, stored->c_str(), oflags | O_NOFOLLOW | O_CLOEXEC); },
      [&](struct stat* found) { return ::fstatat(dirfd, stored->c_str(), found, AT_SYMLINK_NOFOLLOW); });
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Fail(Win32PathError(op, path, kErrorReparsePointEncountered));
    return Fail(Win32PathError(op, path, err == ENOENT ? kErrorFileNotFound : sim::Win32FromErrno(err)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // O_PATH opens a link itself rather than refusing it.
    const std::uint32_t code = S_ISLNK(st.st_mode) ? kErrorReparsePointEncountered : kErrorAccessDenied;
    ::close(fd);
    return Fail(Win32PathError(op, path, code));
  }
  return fd;
}

}  // namespace

Result<File> Folder::OpenForSecurity(std::string_view name) const {
  constexpr std::string_view kOp = "open";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  ZARVO_ASSIGN_OR_RETURN(const int fd, OpenPlainAt(kOp, path, dirfd, name, O_PATH));
  File file(std::make_unique<File::Impl>(fd, impl_->root, impl_->in_snapshot), std::move(path));
  if (auto allowed = sim::CheckAccess(kOp, file.Name(), impl_->root, sim::FdPath(fd), security::kReadControl);
      !allowed) {
    return Fail(allowed.error());
  }
  return file;
}

Result<File> Folder::HoldFile(std::string_view name) const {
  constexpr std::string_view kOp = "open";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  // Not blocking: a pipe put there meanwhile is refused, not waited on.
  ZARVO_ASSIGN_OR_RETURN(const int fd, OpenPlainAt(kOp, path, dirfd, name, O_RDONLY | O_NONBLOCK));
  auto impl = std::make_unique<File::Impl>(fd, impl_->root, impl_->in_snapshot);
  File::Impl& state = *impl;
  File file(std::move(impl), std::move(path));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (auto allowed = sim::CheckAccess(kOp, file.Name(), impl_->root, sim::FdPath(fd), security::kFileReadData);
      !allowed) {
    return Fail(allowed.error());
  }
  // A snapshot's file shares its inode, and so its marks, with the drive's
  // file: holding it would keep the drive's file's users out.
  if (!sim::TakeShare(state, kShareRead, kShareNone)) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorSharingViolation));
  }
  return file;
}

}  // namespace platform::fs
