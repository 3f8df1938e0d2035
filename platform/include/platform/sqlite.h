// SQLite databases opened by their Windows path. SQLite is the system's own
// library; what belongs to the platform is how a path reaches it, the way the
// file operations (fs.h) take their paths. On Windows the path is handed to
// sqlite3_open_v2 as UTF-8; here it names the file below the machine root.
//
// Statements run on the returned connection with SQLite's own calls; the
// connection has SQLite's default settings (no busy time-out: a database
// another process holds locked fails a statement at once with SQLITE_BUSY).
#pragma once

#include <memory>
#include <string_view>

#include "base/errors/errors.h"

struct sqlite3;

namespace platform::sqlite {

// Closes a connection (sqlite3_close_v2).
struct Closer {
  void operator()(sqlite3* db) const noexcept;
};

// An open connection, closed when destroyed.
using Database = std::unique_ptr<sqlite3, Closer>;

// sqlite3_open_v2 of the database file at `path` (a Windows path as fs.h
// takes it) with SQLite's SQLITE_OPEN_* `flags`. Without SQLITE_OPEN_CREATE a
// missing file is ERROR_FILE_NOT_FOUND and a missing folder on the way
// ERROR_PATH_NOT_FOUND (platform::IsNotExist finds both); a path outside
// every drive is ERROR_PATH_NOT_FOUND; a file another process holds without
// sharing is ERROR_SHARING_VIOLATION. The simulated machine also refuses a
// junction or symbolic link at the file or at a folder on its way
// (ERROR_CANT_RESOLVE_FILENAME, 1921), so the file opened is the one the path
// names. Texts read "open <path>: <reason>"; SQLite's own failures give its
// message as the reason, with no Win32 code.
[[nodiscard]] errors::Result<Database> OpenDatabase(std::string_view path, int flags);

}  // namespace platform::sqlite
