// Junctions and symbolic links, kept as host symbolic links, and their
// reparse data as Windows lays it out.
//
// A junction is stored as a host link to the absolute host path of its target
// with a trailing '/' (so that it stays a junction while the target is
// missing); a symbolic link to an absolute target likewise without the '/';
// a relative symbolic link as the relative text with '/' separators.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "fs/fs_internal.h"
#include "machine/host_error.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "fs/names.h"
#include "fs/resolve.h"
#include "fs/winpath.h"
#include "security/file_access.h"

namespace platform::sim {

using errors::Fail;
using errors::Failf;

namespace stdfs = std::filesystem;

namespace {

std::optional<std::string> ReadLink(const stdfs::path& host) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(host.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

void Put16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>(v >> 8));
}

void Put32(std::vector<std::byte>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void PutText(std::vector<std::byte>& out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, static_cast<std::uint16_t>(c));
}

// The NT form of a full Windows path: "\??\C:\x" or "\??\UNC\server\share\x".
std::string NtName(const std::string& full) {
  if (full.starts_with("\\\\")) return "\\??\\UNC\\" + full.substr(2);
  return "\\??\\" + full;
}

}  // namespace

LinkKind ClassifyLink(const stdfs::path& host) {
  auto target = ReadLink(host);
  if (!target) return LinkKind::None;
  if (target->ends_with('/')) return LinkKind::Junction;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return LinkKind::Junction;
  return LinkKind::Symlink;
}

}  // namespace platform::sim

namespace platform::fs {

using errors::Fail;
using errors::Failf;
namespace {

using sim::LinkKind;

// Makes a host link at the resolved `link` with `host_target` as its text.
Status MakeLink(std::string_view op, std::string_view link, const std::string& host_target,
                const std::string& error_subject) {
  auto r = sim::Resolve(op, link);
  if (!r) return Fail(Win32PathError(op, error_subject, r.error().Code().value_or(kErrorPathNotFound)));
  // Nothing is made in a snapshot, and no link leads into one: a change
  // through it would reach the files the snapshot shares with its drive.
  if (sim::snapshots::InSnapshot(r->root, r->host) ||
      (host_target.starts_with('/') && sim::snapshots::InSnapshot(r->root, host_target))) {
    return Fail(Win32PathError(op, error_subject, kErrorAccessDenied));
  }
  struct stat st {};
  if (::stat(r->host.parent_path().c_str(), &st) == 0 && ::lstat(r->host.c_str(), &st) != 0) {
    if (auto allowed = sim::CheckCreate(op, error_subject, r->root, r->host, host_target.ends_with('/')); !allowed) {
      return allowed;
    }
  }
  sim::snapshots::WriteHold hold(r->root);
  auto name = sim::LockNewName(r->root, r->host);
  if (::symlink(host_target.c_str(), name.host.c_str()) != 0) {
    std::uint32_t code = errno == ENOENT ? kErrorPathNotFound : sim::Win32FromErrno(errno);
    return Fail(Win32PathError(op, error_subject, code));
  }
  return {};
}

bool IsRelativeTarget(std::string_view target) {
  if (target.empty() || sim::IsSeparator(target[0])) return false;
  return !(target.size() >= 2 && target[1] == ':');
}

}  // namespace

Result<std::vector<std::byte>> GetReparsePoint(std::string_view path) {
  auto r = sim::Resolve("CreateFile", path);
  if (!r) return Fail(r.error());
  struct stat st {};
  if (::lstat(r->host.c_str(), &st) != 0) return Fail(sim::HostPathError("CreateFile", path, errno, r->host));
  LinkKind kind = S_ISLNK(st.st_mode) ? sim::ClassifyLink(r->host) : LinkKind::None;
  auto target = sim::ReadLink(r->host);
  if (kind == LinkKind::None || !target) {
    return Fail(Win32PathError("FSCTL_GET_REPARSE_POINT", path, kErrorNotAReparsePoint));
  }

  std::string print, substitute;
  std::uint32_t flags = 0;
  if (!target->starts_with('/')) {
    print = *target;
    for (char& c : print) {
      if (c == '/') c = '\\';
    }
    substitute = print;
    flags = 1;  // SYMLINK_FLAG_RELATIVE
  } else {
    auto full = machine::FromHost(r->root, *target);
    if (!full) return Fail(Win32PathError("FSCTL_GET_REPARSE_POINT", path, 4392));  // invalid reparse data
    print = *full;
    substitute = sim::NtName(print);
  }
  std::u16string sub16 = wintext::ToUtf16(substitute), print16 = wintext::ToUtf16(print);
  auto sub_len = static_cast<std::uint16_t>(sub16.size() * 2);
  auto print_len = static_cast<std::uint16_t>(print16.size() * 2);

  std::vector<std::byte> out;
  if (kind == LinkKind::Junction) {
    // As mklink /J lays it out: substitute name, NUL, print name, NUL.
    sim::Put32(out, kReparseTagMountPoint);
    sim::Put16(out, static_cast<std::uint16_t>(8 + sub_len + 2 + print_len + 2));
    sim::Put16(out, 0);
    sim::Put16(out, 0);
    sim::Put16(out, sub_len);
    sim::Put16(out, static_cast<std::uint16_t>(sub_len + 2));
    sim::Put16(out, print_len);
    sim::PutText(out, sub16);
    sim::Put16(out, 0);
    sim::PutText(out, print16);
    sim::Put16(out, 0);
  } else {
    // Symbolic link: the flags word, then substitute and print names.
    sim::Put32(out, kReparseTagSymlink);
    sim::Put16(out, static_cast<std::uint16_t>(12 + sub_len + print_len));
    sim::Put16(out, 0);
    sim::Put16(out, 0);
    sim::Put16(out, sub_len);
    sim::Put16(out, sub_len);
    sim::Put16(out, print_len);
    sim::Put32(out, flags);
    sim::PutText(out, sub16);
    sim::PutText(out, print16);
  }
  return out;
}

Status CreateJunction(std::string_view link, std::string_view target) {
  auto t = sim::Resolve("CreateJunction", target);
  if (!t) return Fail(Win32PathError("CreateJunction", link, t.error().Code().value_or(kErrorPathNotFound)));
  std::string host_target = t->host.string();
  if (!host_target.ends_with('/')) host_target += '/';
  return MakeLink("CreateJunction", link, host_target, std::string(link));
}

Status CreateSymbolicLink(std::string_view link, std::string_view target) {
  std::string subject = fmt::format("{} {}", target, link);
  if (target.find('\0') != std::string_view::npos || target.empty()) {
    return Fail(Win32PathError("symlink", subject, kErrorInvalidName));
  }
  bool relative = IsRelativeTarget(target);
  if (relative) {
    std::string host_target(target);
    for (char& c : host_target) {
      if (c == '\\') c = '/';
    }
    // A relative text climbing with ".." could lead out of the machine on the
    // host: such targets are stored by their full path instead.
    bool climbs = host_target == ".." || host_target.starts_with("../") || host_target.ends_with("/..") ||
                  host_target.find("/../") != std::string::npos;
    if (!climbs) return MakeLink("symlink", link, host_target, subject);
  }
  std::string full_target(target);
  if (relative) {
    auto link_full = GetFullPathName(link);
    if (!link_full) return Fail(Win32PathError("symlink", subject, kErrorInvalidName));
    auto cut = link_full->find_last_of('\\');
    full_target = link_full->substr(0, cut) + "\\" + std::string(target);
  }
  auto t = sim::Resolve("symlink", full_target);
  if (!t) return Fail(Win32PathError("symlink", subject, t.error().Code().value_or(kErrorPathNotFound)));
  return MakeLink("symlink", link, t->host.string(), subject);
}

}  // namespace platform::fs
