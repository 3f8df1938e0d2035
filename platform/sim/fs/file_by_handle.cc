// What an open file's handle tells and does without a path: where the file
// really is, and its rename within the folder it is in. The host names the
// file behind a descriptor in /proc/self/fd.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "base/wintext/wintext.h"
#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/winpath.h"

namespace platform::fs {

using errors::Fail;
namespace stdfs = std::filesystem;

namespace {

// The host path of the open file now.
Result<stdfs::path> HostPathOf(std::string_view op, const File& file) {
  if (!file.IsOpen()) return Fail(Win32PathError(op, file.Name(), kErrorInvalidHandle));
  std::error_code ec;
  std::string host = stdfs::read_symlink("/proc/self/fd/" + std::to_string(sim::Fd(file)), ec);
  if (ec) return Fail(Win32PathError(op, file.Name(), sim::Win32FromErrno(ec.value())));
  // A file deleted while open is still named where it was.
  struct stat st {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (::fstat(sim::Fd(file), &st) == 0 && st.st_nlink == 0 && host.ends_with(kDeleted)) {
    host.resize(host.size() - kDeleted.size());
  }
  return stdfs::path(host);
}

// The entry of `folder` named `name` without regard to letter case, or
// `name` itself when there is none.
stdfs::path EntryIn(const stdfs::path& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  while (dir) {
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    if (wintext::EqualFold(e->d_name, name)) return folder / e->d_name;
  }
  return folder / std::string(name);
}

}  // namespace

Result<std::string> GetFinalPathNameByHandle(const File& file) {
  constexpr std::string_view kOp = "GetFinalPathNameByHandle";
  auto host = HostPathOf(kOp, file);
  if (!host) return Fail(host.error());
  auto windows = machine::FromHost(*host);
  if (!windows) return Fail(Win32PathError(kOp, file.Name(), kErrorPathNotFound));
  if (windows->starts_with("\\\\?\\")) return *windows;  // a snapshot's device path
  if (windows->starts_with("\\\\")) return "\\\\?\\UNC\\" + windows->substr(2);
  return "\\\\?\\" + *windows;
}

Status RenameByHandle(const File& file, std::string_view new_name) {
  constexpr std::string_view kOp = "SetFileInformationByHandle";
  auto host = HostPathOf(kOp, file);
  if (!host) return Fail(host.error());
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find_first_of("\\/") != std::string_view::npos || !sim::ValidName(new_name)) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorInvalidName));
  }
  if (file.impl()->in_snapshot || sim::snapshots::InSnapshot(file.impl()->root, *host)) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorAccessDenied));
  }
  sim::snapshots::WriteHold hold(file.impl()->gate);
  struct stat self {};
  if (::fstat(sim::Fd(file), &self) != 0 || self.st_nlink == 0) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorAccessDenied));  // delete pending
  }

  stdfs::path target = EntryIn(host->parent_path(), new_name);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (st.st_dev == self.st_dev && st.st_ino == self.st_ino) {
      target = host->parent_path() / std::string(new_name);  // a new letter case only
    } else if (S_ISDIR(st.st_mode) || sim::IsReadOnly(st) ||
               (S_ISLNK(st.st_mode) && sim::ClassifyLink(target) == sim::LinkKind::Junction)) {
      return Fail(Win32PathError(kOp, file.Name(), kErrorAccessDenied));
    } else if (S_ISREG(st.st_mode)) {
      if (auto free = sim::CheckNotHeld(kOp, file.Name(), target); !free) return free;
    }
  }
  if (::rename(host->c_str(), target.c_str()) != 0) {
    return Fail(Win32PathError(kOp, file.Name(), sim::Win32FromErrno(errno)));
  }
  sim::MoveSecurityRecords(*host, target);
  return {};
}

}  // namespace platform::fs
