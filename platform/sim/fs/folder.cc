// Folder handles: opening a folder one name at a time from its volume's root
// without following a link, and reading what is in it through its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/wintext/wintext.h"
#include "fs/folder_internal.h"
#include "fs/resolve.h"
#include "fs/winpath.h"
#include "machine/host_error.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"
#include "security/file_access.h"
#include "vss/snapshot_share.h"

namespace platform::sim {

namespace stdfs = std::filesystem;

namespace {

// The longest name of a folder's entry, in UTF-16 code units on Windows and
// in bytes on the host.
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

// The kernel resolves this link to the open folder itself, so functions that take a path reach the
// right folder even after it was renamed. It holds only while `fd` stays open.
stdfs::path FdPath(int fd) { return stdfs::path("/proc/self/fd") / std::to_string(fd); }

// The folder part goes through the descriptor, but `name` is looked up anew at each use. Callers
// pass the stored letter case, since the host may tell cases apart.
stdfs::path EntryPath(int fd, std::string_view name) { return FdPath(fd) / std::string(name); }

// Adds a separator only where one is missing: "C:\" and "a" give "C:\a", "C:\dir" and "a" give
// "C:\dir\a". An empty folder gives the name alone.
std::string JoinName(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !IsSeparator(out.back())) out += '\\';
  out += name;
  return out;
}

// Keeps a name inside its folder: "..", or a separator, would let the *at calls reach elsewhere,
// and a NUL would cut the name short in c_str(). `op` and `path` only serve the error.
errors::Status CheckSingleName(std::string_view op, std::string_view path, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || !ValidName(name)) {
    return errors::Fail(Win32PathError(op, path, kErrorInvalidName));
  }
  // Longer than a name may be on Windows, or than the host holds (a call by
  // path fails there too).
  if (name.size() > kMaxNameLength || wintext::ToUtf16(name).size() > kMaxNameLength) {
    // Both counts are needed: 200 letters of two bytes each can be 200 code units, but they are
    // 400 bytes and are refused.
    return errors::Fail(Win32PathError(op, path, kErrorFilenameExcedRange));
  }
  return {};
}

// The returned EntryRef borrows the folder's descriptor, so it must not be closed through it and
// the folder must outlive it. The handle is checked before the name: a closed handle with a bad
// name reports the handle.
errors::Result<EntryRef> EntryOf(std::string_view op, const fs::Folder& folder, std::string_view name) {
  std::string path = JoinName(folder.Name(), name);
  const int dirfd = Fd(folder);
  if (dirfd < 0) return errors::Fail(Win32PathError(op, path, kErrorInvalidHandle));
  ZARVO_RETURN_IF_ERROR(CheckSingleName(op, path, name));
  return EntryRef{dirfd, std::move(path)};
}

// The descriptor returned belongs to the caller, who must close it or hand it to an owner. `name`
// may be in any letter case; errors carry the entry's full path.
errors::Result<int> OpenFolderEntry(std::string_view op, const EntryRef& entry, std::string_view name) {
  const auto stored = FindEntry(entry.dirfd, name);
  if (!stored) return errors::Fail(Win32PathError(op, entry.path, kErrorFileNotFound));
  const auto opened = OpenFolderAt(entry.dirfd, *stored);
  if (opened.fd < 0) return errors::Fail(Win32PathError(op, entry.path, opened.code));
  return opened.fd;
}

// Returns the name as the folder stores it. An exact match wins without a scan, so where "a" and
// "A" both exist each is found under its own name. Otherwise the first entry equal but for case is
// taken, in the order readdir gives. A folder that cannot be opened for the scan also gives
// nullopt.
std::optional<std::string> FindEntry(int dirfd, std::string_view name) {
  const std::string exact(name);
  struct stat st {};
  if (::fstatat(dirfd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // A descriptor of its own, so that its position is nobody else's.
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  // Once fdopendir succeeds, closedir closes `fd` too. Only on its failure is the descriptor still
  // ours to close.
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (wintext::EqualFold(entry, name)) return std::string(entry);
  }
  return std::nullopt;
}

// Tells a link to a folder (Junction) from other links (Symlink); what readlinkat cannot read as a
// link is None.
LinkKind ClassifyLinkAt(int dirfd, const std::string& name) {
  char target[4096];
  const ssize_t n = ::readlinkat(dirfd, name.c_str(), target, sizeof(target));
  if (n < 0) return LinkKind::None;
  // A trailing slash marks a folder link by its text alone, so it is still a Junction when its
  // target is gone. readlinkat writes no terminator, hence the index from `n`.
  if (n > 0 && target[n - 1] == '/') return LinkKind::Junction;
  struct stat st {};
  // Flags of 0 follow the link, so `st` describes the target here, not the link.
  if (::fstatat(dirfd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return LinkKind::Junction;
  return LinkKind::Symlink;
}

// Gives either a descriptor the caller owns with code 0, or -1 with a Win32 code. O_NOFOLLOW
// guards only the last part of a path, so `name` must be a single name.
OpenedFolder OpenFolderAt(int dirfd, const std::string& name) {
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return {fd, 0};
  // Kept because the fstatat below may overwrite errno. The open's own error counts only if the
  // entry proves to be a real folder.
  const int err = errno;
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {-1, errno == ENOENT ? kErrorFileNotFound : Win32FromErrno(errno)};
  }
  if (S_ISLNK(st.st_mode)) return {-1, fs::kErrorReparsePointEncountered};
  if (!S_ISDIR(st.st_mode)) return {-1, kErrorDirectory};
  return {-1, Win32FromErrno(err)};
}

}  // namespace platform::sim

namespace platform::fs {

using errors::Fail;
namespace stdfs = std::filesystem;

namespace {

// What opening a folder needs on it.
constexpr std::uint32_t kOpenRights = security::kFileListDirectory | security::kFileTraverse;

// How many names below the machine root make a volume's root: drives/<L>,
// snapshots/<n>, shares/<server>/<share>.
std::size_t VolumeDepth(const std::string& first) {
  // For drives/C/Users the root is drives/C, depth 2. A depth of 0 means that the name starts no
  // volume.
  if (first == "drives" || first == "snapshots") return 2;
  if (first == "shares") return 3;
  return 0;
}

// The folder opened as `fd` made a handle named `name`, once the caller may
// list it.
Result<Folder> Adopt(int fd, std::string_view op, std::string name, const stdfs::path& root, bool in_snapshot) {
  // The Impl takes the descriptor before the access check, so a refusal closes it through the
  // destructor. Callers must not close `fd` after this call.
  auto impl = std::make_unique<Folder::Impl>(fd, root, in_snapshot);
  if (auto allowed = sim::CheckAccess(op, name, root, sim::FdPath(fd), kOpenRights); !allowed) {
    return Fail(allowed.error());
  }
  return Folder(std::move(impl), std::move(name));
}

}  // namespace

Folder::Impl::~Impl() {
  if (fd >= 0) ::close(fd);
}

// These are defined where Impl is a complete type, which unique_ptr needs to delete it.
Folder::Folder() noexcept = default;
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;
Folder::Folder(std::unique_ptr<Impl> impl, std::string name) : impl_(std::move(impl)), name_(std::move(name)) {}

Result<Folder> Folder::Open(std::string_view path) {
  constexpr std::string_view kOp = "open";
  auto r = sim::Resolve(kOp, path);
  if (!r) return Fail(r.error());
  // The mapped host path holds the names to walk: the volume's root, then
  // each name of the path (stored case where it was found).
  std::vector<std::string> names;
  // With root /m and host /m/drives/C/Users the names are "drives", "C", "Users". A host equal to
  // the root yields only ".", which is dropped, and the path is then refused for want of a volume.
  for (const auto& part : r->host.lexically_relative(r->root)) {
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  const std::size_t depth = names.empty() ? 0 : VolumeDepth(names[0]);
  if (depth == 0 || names.size() < depth) return Fail(Win32PathError(kOp, path, kErrorPathNotFound));

  int fd = ::open(r->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(sim::HostPathError(kOp, path, errno, r->root));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name not found is passed on as it is, so that OpenFolderAt fails on it and supplies the
    // error code.
    const std::string stored = sim::FindEntry(fd, names[i]).value_or(names[i]);
    // The parent must stay open until the child is opened relative to it. It is then closed at
    // once, so the walk leaves one descriptor, also when it fails.
    const auto next = sim::OpenFolderAt(fd, stored);
    ::close(fd);
    fd = next.fd;
    if (fd < 0) {
      std::uint32_t code = next.code;
      // The machine's own folders down to the volume's root are no links.
      if (i < depth) code = kErrorPathNotFound;
      // For C:\a\b the names are drives, C, a, b. A missing "a" (i = 2) is a path not found; a
      // missing "b" (i = 3, the last) stays a file not found.
      if (code == kErrorFileNotFound && i + 1 < names.size()) code = kErrorPathNotFound;
      return Fail(Win32PathError(kOp, path, code));
    }
  }
  return Adopt(fd, kOp, std::string(path), r->root, sim::snapshots::InSnapshot(r->root, r->host));
}

// The name is read from the descriptor's link, so a folder renamed since it was opened shows its
// present name.
Result<FileInfo> Folder::Stat() const {
  const int fd = sim::Fd(*this);
  if (fd < 0) return Fail(Win32PathError("stat", name_, kErrorInvalidHandle));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Win32PathError("stat", name_, sim::Win32FromErrno(errno)));
  std::error_code ec;
  const auto host = stdfs::read_symlink(sim::FdPath(fd), ec);
  std::string name = sim::BaseName(name_);
  if (!ec && !name.empty()) name = host.filename().string();
  if (name.empty()) name = name_;  // a volume's root
  return sim::MakeFileInfo(std::move(name), st, sim::LinkKind::None);
}

Result<std::vector<FileInfo>> Folder::List() const {
  const int self = sim::Fd(*this);
  if (self < 0) return Fail(Win32PathError("readdir", name_, kErrorInvalidHandle));
  // Opening "." anew gives a separate read position, so each call lists from the start. A dup
  // would share the position with the handle.
  const int fd = ::openat(self, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Win32PathError("readdir", name_, sim::Win32FromErrno(errno)));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return Fail(Win32PathError("readdir", name_, sim::Win32FromErrno(err)));
  }
  std::vector<FileInfo> out;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // Classified before `name` is moved into the entry below. `st` describes the link itself, as
    // the stat did not follow it.
    const auto link = S_ISLNK(st.st_mode) ? sim::ClassifyLinkAt(fd, name) : sim::LinkKind::None;
    out.push_back(sim::MakeFileInfo(std::move(name), st, link));
  }
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

// The result carries the stored letter case, not the caller's. Links are reported as links, and an
// entry that vanishes between lookup and stat counts as not found.
Result<FileInfo> Folder::StatEntry(std::string_view name) const {
  constexpr std::string_view kOp = "CreateFile";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [fd, path] = entry;
  auto stored = sim::FindEntry(fd, name);
  struct stat st {};
  if (!stored || ::fstatat(fd, stored->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(Win32PathError(kOp, path, kErrorFileNotFound));
  }
  const auto link = S_ISLNK(st.st_mode) ? sim::ClassifyLinkAt(fd, *stored) : sim::LinkKind::None;
  return sim::MakeFileInfo(std::move(*stored), st, link);
}

Result<Folder> Folder::OpenFolder(std::string_view name) const {
  constexpr std::string_view kOp = "open";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  ZARVO_ASSIGN_OR_RETURN(const int fd, sim::OpenFolderEntry(kOp, entry, name));
  // The child lies below this folder, as no link was followed, so it inherits the root and the
  // snapshot flag.
  return Adopt(fd, kOp, std::move(entry.path), impl_->root, impl_->in_snapshot);
}

}  // namespace platform::fs
