// File information, folder listings, attributes, times and free space.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/resolve.h"
#include "fs/winpath.h"
#include "platform/security.h"
#include "security/file_access.h"

namespace platform::sim {

using errors::Fail;
using errors::Failf;
namespace {

// The seconds and nanoseconds are added before the cast, so 5 s and 250 ns become 5,000,000,250 ns
// first. What is finer than the target tick is then cut toward zero, not rounded.
fs::Time ToTime(const timespec& ts) {
  return fs::Time(std::chrono::duration_cast<fs::Time::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                 std::chrono::nanoseconds(ts.tv_nsec)));
}

}  // namespace

// `link` outranks the mode in `st`: the folder and file branches are reached only with
// LinkKind::None. A caller that followed a link must therefore pass None together with the
// target's `st`.
fs::FileInfo MakeFileInfo(std::string name, const struct stat& st, LinkKind link) {
  fs::FileInfo info;
  info.name = std::move(name);
  info.modified = ToTime(st.st_mtim);
  info.accessed = ToTime(st.st_atim);
  // The mode bits of a link say nothing about its target, so a link is never reported as
  // read-only.
  const bool read_only = link == LinkKind::None && IsReadOnly(st);
  if (link != LinkKind::None) {
    info.attributes = fs::kAttributeReparsePoint |
                      (link == LinkKind::Junction ? fs::kAttributeDirectory : fs::kAttributeArchive);
  } else if (S_ISDIR(st.st_mode)) {
    info.attributes = fs::kAttributeDirectory;
  } else {
    // The size is set for non-folders only; links and folders keep the field's initial value.
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.attributes = fs::kAttributeArchive | (read_only ? fs::kAttributeReadOnly : 0);
  }
  return info;
}

}  // namespace platform::sim

namespace platform::fs {

using errors::Fail;
using errors::Failf;
namespace {

using sim::HostPathError;
using sim::LinkKind;

// The name to report for a resolved path: the stored name of the entry, or
// for a drive or share root the root itself.
std::string EntryName(const sim::Resolved& r) {
  std::string base = sim::BaseName(r.full);
  // A root has no last component in its full path, and the last part of its host path would be a
  // host folder name, so the full path is returned instead.
  if (base.empty()) return r.full;
  return r.host.filename().string();
}

// `op` only labels errors. `follow` chooses between describing a link's target and describing the
// link itself.
Result<FileInfo> StatImpl(std::string_view op, std::string_view path, bool follow) {
  auto r = sim::Resolve(op, path);
  if (!r) return Fail(r.error());
  struct stat st {};
  // lstat comes first because a plain stat would hide that the entry is a link.
  if (::lstat(r->host.c_str(), &st) != 0) return Fail(HostPathError(op, path, errno, r->host));
  LinkKind link = S_ISLNK(st.st_mode) ? sim::ClassifyLink(r->host) : LinkKind::None;
  if (link != LinkKind::None && follow) {
    if (::stat(r->host.c_str(), &st) != 0) {
      // The link itself was found just above, so ENOENT here means its target is missing.
      return Fail(Win32PathError(op, path, errno == ENOENT ? kErrorFileNotFound : sim::Win32FromErrno(errno)));
    }
    // `st` now describes the target, so the link kind is cleared to get the target's type and
    // size. The reported name still comes from the resolved path, not from the target.
    link = LinkKind::None;
  }
  return sim::MakeFileInfo(EntryName(*r), st, link);
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) { return StatImpl("CreateFile", path, true); }

Result<FileInfo> Lstat(std::string_view path) { return StatImpl("CreateFile", path, false); }

Result<std::vector<FileInfo>> ReadDir(std::string_view path) {
  auto r = sim::Resolve("open", path);
  if (!r) return Fail(r.error());
  int fd = ::open(r->host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Rights are checked only once the open has worked, so a missing folder gives its own error,
    // and errno below is still the one open set.
    if (auto allowed = sim::CheckAccess("open", path, r->root, r->host, security::kFileListDirectory); !allowed) {
      ::close(fd);
      return Fail(allowed.error());
    }
  }
  if (fd < 0) {
    if (errno == ENOTDIR) return Fail(Win32PathError("readdir", path, kErrorDirectory));
    return Fail(HostPathError("open", path, errno, r->host));
  }
  // On success the stream owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return Fail(HostPathError("readdir", path, errno, r->host));
  }
  std::vector<FileInfo> out;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a dangling link is still listed.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    LinkKind link = S_ISLNK(st.st_mode) ? sim::ClassifyLink(r->host / name) : LinkKind::None;
    out.push_back(sim::MakeFileInfo(std::move(name), st, link));
  }
  // readdir promises no order. This one compares bytes, so "Zeta" comes before "alpha".
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

// Only the read-only bit of `attributes` has an effect; other bits are ignored without an error.
Status SetFileAttributes(std::string_view path, std::uint32_t attributes) {
  auto r = sim::Resolve("chmod", path);
  if (!r) return Fail(r.error());
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("chmod", path, r->root, r->host));
  struct stat st {};
  // stat and the chmod below both follow links, so the mode read and the mode changed belong to
  // the same target.
  if (::stat(r->host.c_str(), &st) != 0) return Fail(HostPathError("chmod", path, errno, r->host));
  if (S_ISDIR(st.st_mode)) return {};  // folders keep no read-only attribute here
  if (auto allowed = sim::CheckAccess("chmod", path, r->root, r->host, security::kFileWriteAttributes); !allowed) {
    return allowed;
  }
  // The hold is taken before Unshare and lasts until the function returns, so it covers the mode
  // change too.
  sim::snapshots::WriteHold hold(r->root);
  sim::snapshots::Unshare(r->root, r->host);
  const mode_t perm = sim::WithReadOnly(st.st_mode, (attributes & kAttributeReadOnly) != 0);
  if (::chmod(r->host.c_str(), perm) != 0) return Fail(HostPathError("chmod", path, errno, r->host));
  return {};
}

Status Chtimes(std::string_view path, Time accessed, Time modified) {
  auto r = sim::Resolve("chtimes", path);
  if (!r) return Fail(r.error());
  struct stat st {};
  // A failed stat is not reported here; the access check is skipped and the later steps report the
  // error.
  if (::stat(r->host.c_str(), &st) == 0) {
    if (auto allowed = sim::CheckAccess("chtimes", path, r->root, r->host, security::kFileWriteAttributes); !allowed) {
      return allowed;
    }
  }
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("chtimes", path, r->root, r->host));
  sim::snapshots::WriteHold hold(r->root);
  sim::snapshots::Unshare(r->root, r->host);
  // utimensat expects the access time first, then the modification time.
  timespec times[2] = {sim::ToTimespec(accessed), sim::ToTimespec(modified)};
  if (::utimensat(AT_FDCWD, r->host.c_str(), times, 0) != 0) {
    return Fail(HostPathError("chtimes", path, errno, r->host));
  }
  return {};
}

Result<std::uint32_t> GetFileAttributes(std::string_view path) {
  // Links are not followed, so a link yields its own reparse point attributes.
  auto info = StatImpl("GetFileAttributesEx", path, false);
  if (!info) return Fail(info.error());
  return info->attributes;
}

Result<DiskSpace> GetDiskFreeSpace(std::string_view path) {
  constexpr std::string_view kOp = "GetDiskFreeSpaceEx";
  auto r = sim::Resolve(kOp, path);
  if (!r) return Fail(r.error());
  struct stat st {};
  if (::stat(r->host.c_str(), &st) != 0) {
    return Fail(Win32PathError(kOp, path, errno == ENOENT ? kErrorPathNotFound : sim::Win32FromErrno(errno)));
  }
  // The volume is the drive (or share) folder that holds the path.
  auto split = sim::SplitAbsolute(r->full);
  // If the full path cannot be split, drive C is assumed.
  std::filesystem::path volume = r->root / "drives" / std::string(1, split ? split->drive : 'C');
  if (split && split->kind == sim::AbsolutePath::Kind::Share) {
    // For \\srv\data\x the volume is the host folder of \\srv\data; if that cannot be mapped, the
    // path itself is measured.
    auto share_root = machine::ToHost(r->root, "\\\\" + split->server + "\\" + split->share);
    volume = share_root ? *share_root : r->host;
  }
  struct statvfs vfs {};
  if (::statvfs(volume.c_str(), &vfs) != 0) return Fail(HostPathError(kOp, path, errno, volume));
  DiskSpace out;
  // Block counts are in units of f_frsize, so 1000 blocks of 4096 give 4,096,000 bytes. f_bavail
  // leaves out blocks reserved for privileged users, which f_bfree includes. Widening before the
  // multiplication avoids overflow where the counts are 32-bit.
  out.free_bytes_available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  out.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  out.total_free_bytes = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  return out;
}

std::uint32_t GetDriveType(std::string_view root) {
  auto split = sim::SplitAbsolute(root);
  // Only a bare root passes: "C:" or "C:\" does, "C:\dir" does not.
  if (!split || !(split->rest.empty() || split->rest == "\\" || split->rest == "/")) return kDriveNoRootDir;
  const bool share = split->kind == sim::AbsolutePath::Kind::Share;
  if (share && split->share.empty()) return kDriveNoRootDir;
  auto r = sim::Resolve("GetDriveType", root);
  struct stat st {};
  // There is no error result, so a failed lookup or a non-folder also gives kDriveNoRootDir.
  if (!r || ::stat(r->host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDriveNoRootDir;
  return share ? kDriveRemote : kDriveFixed;
}

}  // namespace platform::fs
