// Open files: File, OpenFile, OpenFileShared and HoldExclusive, with
// Windows' share modes (share.h): OpenFile shares everything, HoldExclusive
// nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fs/ended_image.h"
#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "simcontrol/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/names.h"
#include "fs/resolve.h"
#include "fs/share.h"
#include "fs/winpath.h"
#include "platform/security.h"
#include "security/file_access.h"

namespace platform::fs {

using errors::Fail;
using errors::Failf;
namespace {

// control::FailClosingWritersOf.
std::atomic<bool> close_fault_set{false};
// Guards close_fault. The flag beside it lets closes skip the lock while no fault is set.
std::mutex close_fault_mu;
std::string close_fault;

bool CloseFaultFor(const std::string& name) {
  if (!close_fault_set.load()) return false;
  std::lock_guard lock(close_fault_mu);
  // The fault may be cleared between the flag's check and the lock. The test for empty then
  // matters, because an empty fragment would be found in each name.
  return !close_fault.empty() && name.find(close_fault) != std::string::npos;
}

using sim::AccessMode;
using sim::HostPathError;

// Held by a change through a handle: the machine's write freeze, the
// snapshots that share the file given their own copy first.
class HandleChange {
 public:
  // The hold is a member and so is taken before the body runs: the file gets its own copy under
  // the hold, which lasts until this object goes. Callers check the descriptor first, because a
  // File without an Impl can't be dereferenced.
  explicit HandleChange(const File::Impl& impl) : hold_(impl.gate) { sim::snapshots::Unshare(impl.root, impl.fd); }

 private:
  sim::snapshots::WriteHold hold_;
};

}  // namespace

File::Impl::~Impl() {
  // A negative number means there is nothing to close. File::Close relies on this when it takes fd
  // out before destroying the Impl.
  if (share_fd >= 0) ::close(share_fd);
  if (fd >= 0) ::close(fd);
}

File::File(std::unique_ptr<Impl> impl, std::string name) : impl_(std::move(impl)), name_(std::move(name)) {}
File::File() noexcept = default;
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

// Makes one successful read, which may give fewer bytes than the buffer holds; zero for a
// non-empty buffer means the end of the file.
Result<std::size_t> File::Read(std::span<std::byte> buffer) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("read", name_, kErrorInvalidHandle));
  // Checked up front, because the host would answer a read on a write-only descriptor with EBADF,
  // as if the handle were bad.
  if (AccessMode(fd) == O_WRONLY || sim::ControlOnly(fd)) {
    return Fail(Win32PathError("read", name_, kErrorAccessDenied));
  }
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal came before any byte was read, so trying again loses nothing.
    if (errno == EINTR) continue;
    // ReadFile on a folder's handle: ERROR_INVALID_FUNCTION.
    return Fail(Win32PathError("read", name_, errno == EISDIR ? 1 : sim::Win32FromErrno(errno)));
  }
}

// Repeats until all bytes are out: if the host takes 4 of 10, the next round writes the other 6.
// An error part way leaves the earlier bytes in the file.
Status File::Write(std::span<const std::byte> data) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("write", name_, kErrorInvalidHandle));
  if (AccessMode(fd) == O_RDONLY) return Fail(Win32PathError("write", name_, kErrorAccessDenied));
  // Taken after the checks, so a refused write leaves the snapshots' shared copy alone, and kept
  // for the whole loop, so a write in several parts runs under one hold.
  HandleChange change(*impl_);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Win32PathError("write", name_, sim::Win32FromErrno(errno)));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Unlike Write, stops after the first successful call and gives the number of bytes taken, which
// may be less than asked; the caller carries on from there.
Result<std::size_t> File::WriteSome(std::span<const std::byte> data) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("write", name_, kErrorInvalidHandle));
  if (AccessMode(fd) == O_RDONLY) return Fail(Win32PathError("write", name_, kErrorAccessDenied));
  HandleChange change(*impl_);
  for (;;) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Win32PathError("write", name_, sim::Win32FromErrno(errno)));
  }
}

Status File::Write(std::string_view data) {
  return Write(std::as_bytes(std::span<const char>(data.data(), data.size())));
}

// Gives the new position counted from the start, whatever the method: in a file of 100 bytes, -10
// from the end gives 90. It needs no HandleChange because the content stays as it is.
Result<std::int64_t> File::Seek(std::int64_t distance, MoveMethod method) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("seek", name_, kErrorInvalidHandle));
  int whence = 0;
  switch (method) {
    case MoveMethod::Begin: whence = SEEK_SET; break;
    case MoveMethod::Current: whence = SEEK_CUR; break;
    case MoveMethod::End: whence = SEEK_END; break;
    default: return Fail(Win32PathError("seek", name_, kErrorInvalidParameter));
  }
  off_t pos = ::lseek(fd, static_cast<off_t>(distance), whence);
  if (pos < 0) {
    // ERROR_NEGATIVE_SEEK for a position before the start.
    return Fail(Win32PathError("seek", name_, errno == EINVAL ? 131 : sim::Win32FromErrno(errno)));
  }
  return static_cast<std::int64_t>(pos);
}

Status File::Sync() {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("sync", name_, kErrorInvalidHandle));
  if (::fsync(fd) != 0) return Fail(Win32PathError("sync", name_, sim::Win32FromErrno(errno)));
  return {};
}

// Can also lengthen: growing a file from 10 to 15 bytes adds five zero bytes. The position of the
// handle doesn't move.
Status File::Truncate(std::int64_t size) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("truncate", name_, kErrorInvalidHandle));
  if (AccessMode(fd) == O_RDONLY) return Fail(Win32PathError("truncate", name_, kErrorAccessDenied));
  if (size < 0) return Fail(Win32PathError("truncate", name_, kErrorInvalidParameter));
  HandleChange change(*impl_);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return Fail(Win32PathError("truncate", name_, sim::Win32FromErrno(errno)));
  }
  return {};
}

Result<FileInfo> File::Stat() const {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("stat", name_, kErrorInvalidHandle));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Win32PathError("stat", name_, sim::Win32FromErrno(errno)));
  // The name as stored: the host entry behind the handle.
  std::error_code ec;
  // name_ is the path as the caller spelt it, perhaps in another case. The link in /proc gives the
  // host's spelling; the caller's is used only when the link can't be read.
  auto host = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  std::string name = ec ? sim::BaseName(name_) : host.filename().string();
  return sim::MakeFileInfo(std::move(name), st, sim::LinkKind::None);
}

// Only the read-only bit of `attributes` has an effect. A handle opened for reading will do,
// unlike for SetTimes.
Status File::SetAttributes(std::uint32_t attributes) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("chmod", name_, kErrorInvalidHandle));
  if (impl_->in_snapshot || sim::ControlOnly(fd)) return Fail(Win32PathError("chmod", name_, kErrorAccessDenied));
  HandleChange change(*impl_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Win32PathError("chmod", name_, sim::Win32FromErrno(errno)));
  if (S_ISDIR(st.st_mode)) return {};  // folders keep no read-only attribute here
  // The access check works on a host path while the handle has only a descriptor, so the path is
  // read back from /proc.
  if (auto root = machine::Root(); root) {
    std::error_code ec;
    const auto host = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec) {
      if (auto allowed = sim::CheckAccess("chmod", name_, *root, host, security::kFileWriteAttributes); !allowed) {
        return allowed;
      }
    }
  }
  // Worked out from the current mode, so that the change starts from the permissions the file has.
  const mode_t perm = sim::WithReadOnly(st.st_mode, (attributes & kAttributeReadOnly) != 0);
  if (::fchmod(fd, perm) != 0) return Fail(Win32PathError("chmod", name_, sim::Win32FromErrno(errno)));
  return {};
}

Status File::SetTimes(Time accessed, Time modified) {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("chtimes", name_, kErrorInvalidHandle));
  if (impl_->in_snapshot || sim::ControlOnly(fd) || AccessMode(fd) == O_RDONLY) {
    return Fail(Win32PathError("chtimes", name_, kErrorAccessDenied));
  }
  HandleChange change(*impl_);
  // futimens expects the access time first and the modification time second.
  const timespec times[2] = {sim::ToTimespec(accessed), sim::ToTimespec(modified)};
  if (::futimens(fd, times) != 0) return Fail(Win32PathError("chtimes", name_, sim::Win32FromErrno(errno)));
  return {};
}

Status File::Close() {
  if (!impl_) return Fail(Win32PathError("close", name_, kErrorInvalidHandle));
  // Taken out of the Impl so that destroying it closes only share_fd. This descriptor is closed
  // below, where the result can still be reported. With the Impl gone, a second Close gives an
  // invalid handle.
  const int fd = std::exchange(impl_->fd, -1);
  impl_.reset();
  // Has to be asked before the close, while the descriptor still has a mode.
  const bool writer = AccessMode(fd) != O_RDONLY;
  int rc = ::close(fd);
  int err = errno;
  // The real close has already happened, so a simulated failure leaks no descriptor; the caller
  // sees it as a full disk.
  if (writer && CloseFaultFor(name_)) {
    rc = -1;
    err = ENOSPC;
  }
  // On Linux the descriptor is released even when close reports EINTR. Closing again could hit a
  // file another thread has just opened under the same number.
  if (rc != 0 && err != EINTR) return Fail(Win32PathError("close", name_, sim::Win32FromErrno(err)));
  return {};
}

namespace control {

// Matches any part of the name a file was opened with, and only for handles that can write. An
// empty fragment turns the fault off.
void FailClosingWritersOf(std::string_view fragment) {
  std::lock_guard lock(close_fault_mu);
  close_fault = fragment;
  close_fault_set.store(!close_fault.empty());
}

// The same two steps as HandleChange, in the same order, for a file named by path instead of by
// handle.
void DetachFromSnapshots(const std::filesystem::path& root, const std::filesystem::path& host) {
  sim::snapshots::WriteHold hold(root);
  sim::snapshots::Unshare(root, host);
}

}  // namespace control

namespace {

// OpenFile and OpenFileShared: opens with the share mode `share`.
Result<File> OpenWithShare(std::string_view path, std::uint32_t flags, std::uint32_t attributes,
                           std::uint32_t share) {
  auto r = sim::Resolve("open", path);
  if (!r) return Fail(r.error());
  const bool create = (flags & kCreate) != 0;
  // kExclusive has a meaning only together with kCreate; alone it is ignored.
  const bool exclusive = create && (flags & kExclusive) != 0;
  const bool writing = (flags & (kWrite | kAppend | kTruncate)) != 0;
  // Without any write flag the open counts as reading, so kCreate alone opens read-only. kTruncate
  // alone counts as writing only.
  const bool reading = (flags & kRead) != 0 || !writing;
  const bool in_snapshot = sim::snapshots::InSnapshot(r->root, r->host);
  if (in_snapshot && (create || writing)) return Fail(Win32PathError("open", path, kErrorAccessDenied));
  // Lives until the function returns, so making the file and truncating it both fall under one
  // hold.
  std::optional<sim::snapshots::WriteHold> hold;
  if (create || writing) hold.emplace(r->root);

  std::filesystem::path host = r->host;
  struct stat st {};
  int found = ::stat(host.c_str(), &st);
  sim::NameLock names;
  // Only a missing name that is to be created takes the lock. LockNewName may settle on another
  // host path, so the file is looked up again under the lock and may by then exist.
  if (found != 0 && errno == ENOENT && create) {
    // Another creator may be making the name under another case right now.
    auto settled = sim::LockNewName(r->root, host);
    names = std::move(settled.lock);
    host = std::move(settled.host);
    found = ::stat(host.c_str(), &st);
    // Opening an entry that is there makes no name; a pipe planted there
    // could block the open, so it goes without the lock.
    if (found == 0 && !S_ISREG(st.st_mode)) names.Release();
  }
  const bool existed = found == 0;
  if (existed) {
    // Comes before the access check, so an exclusive create reports an existing file as such even
    // to a user who may not open it.
    if (exclusive) return Fail(Win32PathError("open", path, kErrorFileExists));
    if (writing && (S_ISDIR(st.st_mode) || sim::IsReadOnly(st))) {
      return Fail(Win32PathError("open", path, kErrorAccessDenied));
    }
    // Asks for just the rights the flags need: kRead with kAppend wants reading and appending, but
    // not general writing. Truncating counts as writing data.
    std::uint32_t desired = reading ? security::kFileReadData : 0;
    if ((flags & (kWrite | kTruncate)) != 0) desired |= security::kFileWriteData;
    if ((flags & kAppend) != 0) desired |= security::kFileAppendData;
    if (auto allowed = sim::CheckAccess("open", path, r->root, host, desired); !allowed) return Fail(allowed.error());
  } else if (errno != ENOENT || !create) {
    // errno is still that of the last stat here, so no call that could change it belongs between
    // the two.
    return Fail(HostPathError("open", path, errno, host));
  } else if (auto allowed = sim::CheckCreate("open", path, r->root, host, false); !allowed) {
    return Fail(allowed.error());
  }

  int oflags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
  if ((flags & kAppend) != 0) oflags |= O_APPEND;
  if (create) oflags |= O_CREAT;
  if (exclusive) oflags |= O_EXCL;
  // Truncation waits until the sharing check has passed, as on Windows.
  int fd = sim::OpenPastEndedImages(
      [&] { return ::open(host.c_str(), oflags, (attributes & kAttributeReadOnly) != 0 ? 0444 : 0666); },
      [&](struct stat* st) { return ::stat(host.c_str(), st); });
  // The open is what makes the name, so the lock can go as soon as it has returned; other creators
  // now find the entry.
  names.Release();
  if (fd < 0) {
    if (errno == EEXIST) return Fail(Win32PathError("open", path, kErrorFileExists));
    return Fail(HostPathError("open", path, errno, host));
  }
  // Owns the descriptor from here on, so the error returns below close it.
  auto impl = std::make_unique<File::Impl>(fd, r->root, in_snapshot);
  if (!existed) sim::RecordCreator(r->root, host);
  // A snapshot's file shares its inode, and so its marks, with the drive's
  // file: reading a snapshot passes a holder by, as on Windows.
  if (!sim::TakeShare(*impl, sim::AccessOf(flags), share)) {
    return Fail(Win32PathError("open", path, kErrorSharingViolation));
  }
  File file(std::move(impl), std::string(path));
  if ((flags & kTruncate) != 0) {
    // The snapshots get their own copy before the content goes; otherwise they would lose it too.
    sim::snapshots::Unshare(r->root, fd);
    if (::ftruncate(fd, 0) != 0) return Fail(HostPathError("open", path, errno, host));
  }
  return file;
}

}  // namespace

Result<File> OpenFile(std::string_view path, std::uint32_t flags, std::uint32_t attributes) {
  return OpenWithShare(path, flags, attributes, kShareAll);
}

Result<File> OpenFileShared(std::string_view path, std::uint32_t flags, std::uint32_t share) {
  // The mask drops bits that are no share mode.
  return OpenWithShare(path, flags, kAttributeNormal, share & kShareAll);
}

// Opens for reading but shares nothing, so other opens conflict with it for as long as the
// returned File lives.
Result<File> HoldExclusive(std::string_view path) {
  auto r = sim::Resolve("open", path);
  if (!r) return Fail(r.error());
  if (auto allowed = sim::CheckAccess("open", path, r->root, r->host, security::kFileReadData); !allowed) {
    struct stat st {};
    // A refusal is reported only for a file that exists. For a missing one the open below fails
    // and gives the fitting error.
    if (::stat(r->host.c_str(), &st) == 0) return Fail(allowed.error());
  }
  // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
  int fd = ::open(r->host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(HostPathError("open", path, errno, r->host));
  const bool in_snapshot = sim::snapshots::InSnapshot(r->root, r->host);
  auto impl = std::make_unique<File::Impl>(fd, r->root, in_snapshot);
  // The marks would be the drive's file's too (the inode is shared): holding
  // a snapshot's file keeps nobody out.
  if (!sim::TakeShare(*impl, kShareRead, kShareNone)) {
    return Fail(Win32PathError("open", path, kErrorSharingViolation));
  }
  return File(std::move(impl), std::string(path));
}

}  // namespace platform::fs

namespace platform::sim {

using errors::Fail;
using errors::Failf;

// Refuses with access denied, the same answer OpenWithShare gives for writing to or creating a
// file in a snapshot.
errors::Status CheckNotInSnapshot(std::string_view op, std::string_view windows_path,
                                  const std::filesystem::path& root, const std::filesystem::path& host) {
  if (snapshots::InSnapshot(root, host)) return errors::Fail(Win32PathError(op, windows_path, kErrorAccessDenied));
  return {};
}

// For operations that go by path and take no share of their own: `access` is what the operation
// needs, and a holder who doesn't share it causes a sharing violation.
errors::Status CheckNotHeld(std::string_view op, std::string_view windows_path, const std::filesystem::path& host,
                            std::uint32_t access) {
  if (!SharedWith(host, access)) return errors::Fail(Win32PathError(op, windows_path, kErrorSharingViolation));
  return {};
}

}  // namespace platform::sim
