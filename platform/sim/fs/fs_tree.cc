// Creating, deleting and renaming entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "fs/names.h"
#include "fs/resolve.h"
#include "fs/winpath.h"
#include "security/file_access.h"

namespace platform::fs {

using errors::Fail;
using errors::Failf;
namespace {

namespace stdfs = std::filesystem;
using sim::HostPathError;

// Deletes one host entry that lstat described as `st`: a link or file is
// unlinked (after the in-use check), a folder removed when empty.
Status RemoveEntry(std::string_view op, std::string_view path, const stdfs::path& root, const stdfs::path& host,
                   const struct stat& st) {
  // Asked first, so a delete that is not permitted touches nothing, and asked for folders, files
  // and links alike.
  if (auto allowed = sim::CheckDelete(op, path, root, host); !allowed) return allowed;
  if (S_ISDIR(st.st_mode)) {
    if (::rmdir(host.c_str()) != 0) {
      // A folder with content may make rmdir set EEXIST on some systems, so that value is turned
      // into "not empty" here; other values go through the common mapping.
      return Fail(Win32PathError(op, path, errno == EEXIST ? kErrorDirNotEmpty : sim::Win32FromErrno(errno, host)));
    }
    return {};
  }
  // Just regular files are checked for holders. A link is unlinked itself, and whatever it points
  // to is left alone.
  if (S_ISREG(st.st_mode)) {
    if (auto held = sim::CheckNotHeld(op, path, host); !held) return held;
  }
  if (::unlink(host.c_str()) != 0) return Fail(HostPathError(op, path, errno, host));
  return {};
}

// Removes everything below and including a host entry; the first failure is
// kept while the rest is still removed.
void RemoveTree(const std::string& path, const stdfs::path& root, const stdfs::path& host,
                std::optional<errors::Error>& first) {
  // lstat does not follow links, so a link to a folder is not taken for a folder: the walk never
  // enters it, and its target keeps its content.
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return;  // gone already
  if (S_ISDIR(st.st_mode)) {
    // The names are collected and the listing closed before anything is deleted. The folder does
    // not change while it is being read, and no descriptor stays open through the recursion.
    std::vector<std::string> names;
    // If the folder cannot be opened the list stays empty, and the attempt to remove the folder
    // below reports whatever goes wrong.
    if (std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir); dir) {
      while (dirent* e = ::readdir(dir.get())) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
      }
    }
    // Avoids a doubled separator: "C:\a" becomes "C:\a\", while a path that already ends in a
    // backslash is used as it is.
    std::string prefix = path.ends_with('\\') ? path : path + "\\";
    for (const auto& name : names) RemoveTree(prefix + name, root, host / name, first);
  }
  // The entry goes after its children. If a child could not be removed, the folder then fails as
  // not empty, but `first` already holds the child's error, which tells the real cause.
  if (auto removed = RemoveEntry("remove", path, root, host, st); !removed && !first) first = removed.error();
}

// Whether two full paths lie on the same drive or share.
bool SameVolume(const std::string& a, const std::string& b) {
  auto sa = sim::SplitAbsolute(a), sb = sim::SplitAbsolute(b);
  // A path that does not split counts as another volume, so Rename refuses it.
  if (!sa || !sb || sa->kind != sb->kind) return false;
  if (sa->kind == sim::AbsolutePath::Kind::Drive) return sa->drive == sb->drive;
  // Server and share names are compared without regard to letter case.
  return wintext::EqualFold(sa->server, sb->server) && wintext::EqualFold(sa->share, sb->share);
}

}  // namespace

Status Mkdir(std::string_view path) {
  auto r = sim::Resolve("mkdir", path);
  if (!r) return Fail(r.error());
  struct stat st {};
  // lstat counts a link as taking the name even when its target is missing.
  if (::lstat(r->host.c_str(), &st) == 0) return Fail(Win32PathError("mkdir", path, kErrorAlreadyExists));
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("mkdir", path, r->root, r->host));
  // Rights are checked when the parent exists. Without a parent the check is skipped, so that
  // mkdir fails with ENOENT and the caller gets "path not found" rather than a refusal.
  if (::stat(r->host.parent_path().c_str(), &st) == 0) {
    if (auto allowed = sim::CheckCreate("mkdir", path, r->root, r->host, true); !allowed) return allowed;
  }
  sim::snapshots::WriteHold hold(r->root);
  // The lookup above ran without the name lock, so from here on name.host is used in place of
  // r->host. If the name was taken in between, mkdir itself fails.
  auto name = sim::LockNewName(r->root, r->host);
  if (::mkdir(name.host.c_str(), 0777) != 0) {
    // A missing parent is ERROR_PATH_NOT_FOUND, whatever lies above it.
    std::uint32_t code = errno == ENOENT ? kErrorPathNotFound : sim::Win32FromErrno(errno);
    return Fail(Win32PathError("mkdir", path, code));
  }
  sim::RecordCreator(r->root, name.host);
  return {};
}

Status MkdirAll(std::string_view path) {
  auto r = sim::Resolve("mkdir", path);
  if (!r) return Fail(r.error());
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("mkdir", path, r->root, r->host));
  sim::snapshots::WriteHold hold(r->root);
  struct stat st {};
  // stat follows links, unlike the lstat in Mkdir, so a link that leads to a folder is accepted as
  // one that exists.
  if (::stat(r->host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Win32PathError("mkdir", path, kErrorAlreadyExists));
  }
  // The mapped host path holds the stored names of the existing folders; the
  // missing ones are made from the top, each under its parent's name lock, so
  // that one made meanwhile under another case is taken instead.
  std::vector<std::string> missing;
  // Walks up to the nearest existing folder and collects the names passed on the way. For a\b\c
  // with just `a` present, `missing` becomes {c, b} and `at` stops at `a`; the second loop runs
  // backwards and makes b, then c.
  stdfs::path at = r->host;
  for (; at != r->root && !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &st) == 0) {
      // Something that is not a folder stands in the middle of the path, which differs from a file
      // at the last name, refused above as already existing.
      if (!S_ISDIR(st.st_mode)) return Fail(Win32PathError("mkdir", path, kErrorPathNotFound));
      break;
    }
    missing.push_back(at.filename().string());
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto allowed = sim::CheckCreate("mkdir", path, r->root, at / *it, true); !allowed) return allowed;
    auto name = sim::LockNewName(r->root, at / *it);
    if (::mkdir(name.host.c_str(), 0777) == 0) {
      // Recorded just for folders this call has made. With EEXIST another caller was first, and
      // the loop goes on below that one's folder.
      sim::RecordCreator(r->root, name.host);
    } else if (errno != EEXIST) {
      const bool no_folder = errno == ENOENT || errno == ENOTDIR;
      return Fail(Win32PathError("mkdir", path, no_folder ? kErrorPathNotFound : sim::Win32FromErrno(errno)));
    }
    // The next level goes under the spelling that was locked, which may differ in letter case from
    // the one asked for.
    at = std::move(name.host);
  }
  // The last name may have been taken meanwhile by a file of another case.
  if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Win32PathError("mkdir", path, kErrorAlreadyExists));
  }
  return {};
}

Status Remove(std::string_view path) {
  auto r = sim::Resolve("remove", path);
  if (!r) return Fail(r.error());
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("remove", path, r->root, r->host));
  sim::snapshots::WriteHold hold(r->root);
  struct stat st {};
  if (::lstat(r->host.c_str(), &st) != 0) return Fail(HostPathError("remove", path, errno, r->host));
  // The lstat result is passed on, since it decides between rmdir and unlink. A folder with
  // content is refused here, unlike in RemoveAll.
  return RemoveEntry("remove", path, r->root, r->host, st);
}

Status RemoveAll(std::string_view path) {
  auto r = sim::Resolve("remove", path);
  if (!r) {
    // A path whose folders do not exist has nothing to remove.
    if (IsNotExist(r.error())) return {};
    return Fail(r.error());
  }
  // The root of a volume has no last name. It has to be refused before the walk, because
  // RemoveTree deletes children first and would empty the drive before failing on the root.
  if (sim::BaseName(r->full).empty()) return Fail(Win32PathError("remove", path, kErrorAccessDenied));
  ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("remove", path, r->root, r->host));
  sim::snapshots::WriteHold hold(r->root);
  std::optional<errors::Error> first;
  // RemoveTree returns nothing and reports through `first`. An entry that does not exist leaves it
  // empty, so removing a missing name is success.
  RemoveTree(std::string(path), r->root, r->host, first);
  if (first) return Fail(*first);
  return {};
}

Status FlushFolder(std::string_view path) {
  auto r = sim::Resolve("flush", path);
  if (!r) return Fail(r.error());
  struct stat st {};
  if (::lstat(r->host.c_str(), &st) != 0) return Fail(HostPathError("flush", path, errno, r->host));
  if (!S_ISDIR(st.st_mode)) return Fail(Win32PathError("flush", path, kErrorDirectory));
  // O_DIRECTORY and O_NOFOLLOW repeat the check just made, in case the entry was replaced by a
  // file or a link in between.
  const int fd = ::open(r->host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(HostPathError("flush", path, errno, r->host));
  // Syncing the folder makes changes to its entries durable, such as a new or renamed name; the
  // content of its files needs its own sync.
  const int synced = ::fsync(fd);
  // Saved at once, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return Fail(Win32PathError("flush", path, sim::Win32FromErrno(error)));
  return {};
}

Status Rename(std::string_view from, std::string_view to) {
  // Errors from the helpers name one path, so Rename keeps just their code, or picks one itself,
  // and builds a text that names both paths.
  auto link_error = [&](std::uint32_t code) {
    return Fail(errors::Error::WithCode(code, fmt::format("rename {} {}: {}", from, to, SystemMessage(code))));
  };
  auto src = sim::Resolve("rename", from);
  if (!src) return link_error(src.error().Code().value_or(kErrorPathNotFound));
  auto dst = sim::Resolve("rename", to);
  if (!dst) return link_error(dst.error().Code().value_or(kErrorPathNotFound));

  if (sim::snapshots::InSnapshot(src->root, src->host) || sim::snapshots::InSnapshot(dst->root, dst->host)) {
    return link_error(kErrorAccessDenied);
  }
  sim::snapshots::WriteHold hold(src->root);
  struct stat sst {};
  if (::lstat(src->host.c_str(), &sst) != 0) return link_error(sim::Win32FromErrno(errno, src->host));
  if (!SameVolume(src->full, dst->full)) return link_error(kErrorNotSameDevice);
  // The hold is checked before the right to delete, so a file that is both held and protected
  // reports the sharing violation.
  if (S_ISREG(sst.st_mode) && !sim::CheckNotHeld("rename", from, src->host)) {
    return link_error(kErrorSharingViolation);
  }

  if (!sim::CheckDelete("rename", from, src->root, src->host)) return link_error(kErrorAccessDenied);
  // The target's name is looked up again under its folder's name lock.
  auto name = sim::LockNewName(dst->root, dst->host);
  stdfs::path target = std::move(name.host);
  struct stat dst_st {};
  // Equal device and inode numbers mean that the target is the source itself, as when only the
  // letter case changes; that is not a replacement.
  const bool replacing = ::lstat(target.c_str(), &dst_st) == 0 && !(dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino);
  // An existing folder as target needs no check here, since it is refused further down with the
  // same code.
  if (!replacing || !S_ISDIR(dst_st.st_mode)) {
    struct stat parent {};
    // If the target's folder is missing the check is skipped, and the rename below fails with
    // ENOENT, reported as "path not found".
    if (::stat(target.parent_path().c_str(), &parent) == 0 &&
        !sim::CheckCreate("rename", to, dst->root, target, S_ISDIR(sst.st_mode))) {
      return link_error(kErrorAccessDenied);
    }
  }
  // Replacing a file deletes it, so the right to delete the target is needed as well.
  if (replacing && !S_ISDIR(dst_st.st_mode) && !sim::CheckDelete("rename", to, dst->root, target)) {
    return link_error(kErrorAccessDenied);
  }
  // Read before the rename, because afterwards the source path no longer leads to the entry;
  // KeepOwner puts it on the new name at the end.
  const std::string owner = sim::OwnerOf(src->root, src->host);
  if (::lstat(target.c_str(), &dst_st) == 0) {
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
      // The same entry under another letter case: take the new name's case.
      target = target.parent_path() / sim::BaseName(dst->full);
    } else if (S_ISDIR(dst_st.st_mode) || sim::IsReadOnly(dst_st)) {
      // An existing folder is never replaced, not even an empty one, which the host's rename could
      // do for a folder source.
      return link_error(kErrorAccessDenied);
    } else if (S_ISREG(dst_st.st_mode) && !sim::CheckNotHeld("rename", to, target)) {
      return link_error(kErrorSharingViolation);
    } else if (S_ISDIR(sst.st_mode)) {
      // A folder may not take the place of an existing file.
      return link_error(kErrorAccessDenied);
    }
  }
  if (::rename(src->host.c_str(), target.c_str()) != 0) {
    int err = errno;
    // The source was found above, so ENOENT is taken to mean that the target's folder is missing.
    return link_error(err == ENOENT ? kErrorPathNotFound : sim::Win32FromErrno(err));
  }
  // Released once the new name is in place; the snapshot hold stays until the function returns and
  // covers the owner update too.
  name.lock.Release();
  sim::KeepOwner(src->root, target, owner);
  return {};
}

}  // namespace platform::fs
