// A snapshot's tree: the drive's folders made anew, its files hard-linked
// (the snapshot shares them until a write through the layer gives it a copy),
// its links copied as links.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "machine/host_error.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"

namespace platform::sim::vss {

namespace stdfs = std::filesystem;

namespace {

// Owns one descriptor and closes it on leaving scope, so early returns need no cleanup of their
// own. A negative value from a failed open is kept for the caller to test through get() and is not
// closed. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

errors::Error HostError(std::string_view what, int error) {
  // ENOSPC is set apart so that a full store is reported as a full disk; other errno values go
  // through the general mapping.
  const std::uint32_t code = error == ENOSPC ? kErrorDiskFull : Win32FromErrno(error);
  return errors::Error::WithCode(code, fmt::format("snapshot store: {}: {}", what, SystemMessage(code)));
}

// A copy of the file, for a file that cannot be linked (its link count at
// the limit).
bool CopyInto(int from_dir, const char* name, int to_dir, const struct stat& st) {
  Fd from(::openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // O_EXCL makes an existing name fail instead of being overwritten. The mask drops the file type
  // and keeps the permission, set-id and sticky bits.
  Fd to(::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (from.get() < 0 || to.get() < 0) return false;
  for (;;) {
    // With no offset given, sendfile moves both file positions on, so a short transfer resumes
    // where it stopped. One call asks for at most 1 GiB: a 2.5 GiB file takes at least three, and
    // a further call returning 0 ends the loop.
    ssize_t n = ::sendfile(to.get(), from.get(), nullptr, std::size_t{1} << 30);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) return false;
  }
  // The times are set after the data, since writing would change them again.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  return ::futimens(to.get(), times) == 0;
}

errors::Status LinkFolder(int from, int to, const std::string& relative, std::vector<snapshots::LinkedFile>& files) {
  // closedir also closes the descriptor behind the stream, so the stream gets a duplicate and
  // `from` stays usable for the calls relative to it.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(::dup(from)), ::closedir);
  if (!dir) return errors::Fail(HostError("read", errno));
  while (dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(from, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
    if (S_ISDIR(st.st_mode)) {
      // The folder starts as 0700 so that it can be filled even when the original is read-only;
      // its real mode follows once its contents are in place.
      if (::mkdirat(to, e->d_name, 0700) != 0) return errors::Fail(HostError("create", errno));
      Fd sub_from(::openat(from, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      Fd sub_to(::openat(to, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_from.get() < 0 || sub_to.get() < 0) return errors::Fail(HostError("read", errno));
      ZARVO_RETURN_IF_ERROR(LinkFolder(sub_from.get(), sub_to.get(), path, files));
      (void)::fchmod(sub_to.get(), st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
      if (::linkat(from, e->d_name, to, e->d_name, 0) == 0) {
        // Only linked files are recorded, by inode and path below the drive, such as
        // "Users/u/mail.pst". A file copied instead shares no data with the drive and needs no
        // entry.
        files.push_back({st.st_ino, path});
      } else if (errno == ENOSPC || !CopyInto(from, e->d_name, to, st)) {
        return errors::Fail(HostError("link", errno));
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      ssize_t n = ::readlinkat(from, e->d_name, target.data(), target.size());
      if (n < 0) continue;
      target.resize(static_cast<std::size_t>(n));
      if (::symlinkat(target.c_str(), to, e->d_name) != 0) return errors::Fail(HostError("link", errno));
    }
  }
  return {};
}

}  // namespace

errors::Status LinkTree(const stdfs::path& drive, const stdfs::path& copy, std::vector<snapshots::LinkedFile>& files) {
  Fd from(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return errors::Fail(HostError("read", errno));
  // mkdir fails on an existing folder, so a new tree is not mixed into an older one.
  if (::mkdir(copy.c_str(), 0700) != 0) return errors::Fail(HostError("create", errno));
  Fd to(::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (to.get() < 0) return errors::Fail(HostError("create", errno));
  ZARVO_RETURN_IF_ERROR(LinkFolder(from.get(), to.get(), "", files));
  struct stat st {};
  if (::fstat(from.get(), &st) == 0) (void)::fchmod(to.get(), st.st_mode & 07777);
  return {};
}

}  // namespace platform::sim::vss
