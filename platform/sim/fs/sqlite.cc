// SQLite databases opened by their Windows path: the path is mapped to its
// host file below the machine root, and every entry on the way from the root
// to the file must be a real folder or file, never a link.
#include "platform/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "fs/fs_internal.h"
#include "fs/names.h"
#include "fs/resolve.h"
#include "platform/security.h"
#include "security/file_access.h"
#include "machine/host_error.h"
#include "platform/win32_error.h"

namespace platform::sqlite {
namespace {

namespace stdfs = std::filesystem;
using errors::Fail;

// Walks from the machine root down to `host` without following links. Gives
// whether the file exists; a link on the way, or a host failure other than a
// missing entry, is an error.
errors::Result<bool> ExistsWithoutLinks(std::string_view path, const stdfs::path& root,
                                        const stdfs::path& host) {
  stdfs::path at = root;
  for (const auto& part : host.lexically_relative(root)) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return Fail(sim::HostPathError("open", path, errno, at));
    }
    if (S_ISLNK(st.st_mode)) return Fail(sim::HostPathError("open", path, ELOOP, at));
  }
  return true;
}

}  // namespace

void Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

errors::Result<Database> OpenDatabase(std::string_view path, int flags) {
  ZARVO_ASSIGN_OR_RETURN(auto resolved, sim::Resolve("open", path));
  // The machine root may itself be reached through a host link (a linked
  // temporary folder); only what lies below it is checked.
  std::error_code ec;
  const stdfs::path root = stdfs::canonical(resolved.root, ec);
  if (ec) return Fail(Win32PathError("open", path, kErrorPathNotFound));
  stdfs::path host = root / resolved.host.lexically_relative(resolved.root);

  ZARVO_ASSIGN_OR_RETURN(bool exists, ExistsWithoutLinks(path, root, host));
  if (!exists && (flags & SQLITE_OPEN_CREATE) == 0) {
    return Fail(sim::HostPathError("open", path, ENOENT, host));
  }
  sim::NameLock names;
  if (!exists) {
    // The new file's name is looked up again under its folder's name lock.
    auto name = sim::LockNewName(root, host);
    names = std::move(name.lock);
    if (name.host != host) {
      host = std::move(name.host);
      exists = true;
    }
  }
  if (exists) {
    std::uint32_t desired = security::kFileReadData;
    if ((flags & SQLITE_OPEN_READWRITE) != 0) desired |= security::kFileWriteData;
    ZARVO_RETURN_IF_ERROR(sim::CheckAccess("open", path, root, host, desired));
    std::uint32_t access = fs::kShareRead;
    if ((flags & SQLITE_OPEN_READWRITE) != 0) access |= fs::kShareWrite;
    ZARVO_RETURN_IF_ERROR(sim::CheckNotHeld("open", path, host, access));
  } else {
    ZARVO_RETURN_IF_ERROR(sim::CheckCreate("open", path, root, host, false));
  }
  // A database opened for writing is given out of the snapshots that share
  // it; SQLite's later writes are its own (see "What it does not model").
  const bool writing = (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) != 0;
  if (writing) ZARVO_RETURN_IF_ERROR(sim::CheckNotInSnapshot("open", path, resolved.root, resolved.host));
  if (writing && exists) {
    sim::snapshots::WriteHold hold(resolved.root);
    sim::snapshots::Unshare(resolved.root, host);
  }

  sqlite3* raw = nullptr;
  // NOFOLLOW keeps SQLite itself from following a link made after the walk.
  const int rc = sqlite3_open_v2(host.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  names.Release();
  Database db(raw);
  if (rc == SQLITE_OK) {
    if (!exists) sim::RecordCreator(root, host);
    return db;
  }
  if (db == nullptr) return errors::Failf("open {}: {}", path, sqlite3_errstr(rc));
  if (sqlite3_extended_errcode(db.get()) == SQLITE_CANTOPEN_SYMLINK) {
    return Fail(sim::HostPathError("open", path, ELOOP, host));
  }
  if (const int err = sqlite3_system_errno(db.get()); err != 0) {
    return Fail(sim::HostPathError("open", path, err, host));
  }
  return errors::Failf("open {}: {}", path, sqlite3_errmsg(db.get()));
}

}  // namespace platform::sqlite
