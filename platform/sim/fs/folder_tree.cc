// Trees below a folder handle, walked by descriptor: deleted, or visited,
// a link anywhere taken as the entry it is and never entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fs/folder_internal.h"
#include "machine/host_error.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "vss/snapshot_share.h"

namespace platform::fs {

using errors::Fail;
namespace stdfs = std::filesystem;

namespace {

// The names in the folder `dirfd`, or the host error.
Result<std::vector<std::string>> NamesIn(std::string_view path, int dirfd) {
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Win32PathError("readdir", path, sim::Win32FromErrno(errno)));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return Fail(Win32PathError("readdir", path, sim::Win32FromErrno(err)));
  }
  std::vector<std::string> out;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  return out;
}

// Deletes the entry `stored` of `dirfd` and, for a folder, what is in it
// first. Gone already: success.
Status RemoveTreeAt(const stdfs::path& root, int dirfd, const std::string& stored, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirfd, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(Win32PathError("remove", path, sim::Win32FromErrno(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    const auto opened = sim::OpenFolderAt(dirfd, stored);
    if (opened.fd < 0 && opened.code == kErrorFileNotFound) return {};
    // A folder that became a link meanwhile is removed as the link it is.
    if (opened.fd < 0 && opened.code != kErrorReparsePointEncountered) {
      return Fail(Win32PathError("remove", path, opened.code));
    }
    if (opened.fd >= 0) {
      const int fd = opened.fd;
      auto names = NamesIn(path, fd);
      Status status = names ? Status{} : Status(Fail(names.error()));
      if (names) {
        for (const auto& name : *names) {
          status = RemoveTreeAt(root, fd, name, sim::JoinName(path, name));
          if (!status) break;
        }
      }
      ::close(fd);
      if (!status) return status;
    }
  }
  auto removed = sim::RemoveEntryAt("remove", path, root, dirfd, stored);
  if (!removed && IsNotExist(removed.error())) return {};
  return removed;
}

Status Walk(const Folder& folder, const TreeVisitor& visit) {
  ZARVO_ASSIGN_OR_RETURN(auto entries, folder.List());
  for (const auto& entry : entries) {
    ZARVO_ASSIGN_OR_RETURN(const bool descend, visit(folder, entry));
    if (!descend || !entry.IsDir()) continue;
    ZARVO_ASSIGN_OR_RETURN(auto below, folder.OpenFolder(entry.name));
    ZARVO_RETURN_IF_ERROR(Walk(below, visit));
  }
  return {};
}

}  // namespace

Status Folder::RemoveTree(std::string_view name) const {
  constexpr std::string_view kOp = "remove";
  ZARVO_ASSIGN_OR_RETURN(auto entry, sim::EntryOf(kOp, *this, name));
  auto& [dirfd, path] = entry;
  if (impl_->in_snapshot) return Fail(Win32PathError(kOp, path, kErrorAccessDenied));
  sim::snapshots::WriteHold hold(impl_->gate);
  const auto stored = sim::FindEntry(dirfd, name);
  if (!stored) return {};
  return RemoveTreeAt(impl_->root, dirfd, *stored, path);
}

Status WalkTree(const Folder& top, const TreeVisitor& visit) {
  if (!top.IsOpen()) return Fail(Win32PathError("readdir", top.Name(), kErrorInvalidHandle));
  return Walk(top, visit);
}

}  // namespace platform::fs
