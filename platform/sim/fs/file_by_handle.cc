// What an open file's handle tells and does without a path: where the file
// really is, and its rename within the folder it is in. The host names the
// file behind a descriptor in /proc/self/fd.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/names.h"
#include "fs/share.h"
#include "fs/winpath.h"
#include "security/file_access.h"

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
  // A handle for READ_CONTROL alone has no DELETE.
  if (sim::ControlOnly(sim::Fd(file))) return Fail(Win32PathError(kOp, file.Name(), kErrorAccessDenied));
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
  // The handle asks for DELETE: another handle that does not share it keeps
  // the file where it is.
  if (sim::OthersRefuse(*file.impl(), kShareDelete)) {
    return Fail(Win32PathError(kOp, file.Name(), kErrorSharingViolation));
  }

  auto root = machine::Root();
  if (!root) return Fail(root.error());
  if (auto allowed = sim::CheckDelete(kOp, file.Name(), *root, *host); !allowed) return allowed;
  auto name = sim::LockNewName(*root, host->parent_path() / std::string(new_name));
  stdfs::path target = std::move(name.host);
  struct stat st {};
  const bool other = ::lstat(target.c_str(), &st) == 0 && !(st.st_dev == self.st_dev && st.st_ino == self.st_ino);
  if (!other || !S_ISDIR(st.st_mode)) {
    if (auto allowed = sim::CheckCreate(kOp, file.Name(), *root, target, S_ISDIR(self.st_mode)); !allowed) return allowed;
  }
  if (other && S_ISREG(st.st_mode)) {
    if (auto allowed = sim::CheckDelete(kOp, file.Name(), *root, target); !allowed) return allowed;
  }
  const std::string owner = sim::OwnerOf(*root, *host);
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
  name.lock.Release();
  sim::KeepOwner(*root, target, owner);
  return {};
}

}  // namespace platform::fs
