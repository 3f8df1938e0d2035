// The account's Windows notification database: the handler of the client's
// toast group is deleted.
#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "pkg/path/localpath/localpath.h"
#include "pkg/winnotificationdb/internal.h"
#include "pkg/winnotificationdb/winnotificationdb.h"
#include "platform/env.h"
#include "platform/sqlite.h"
#include "platform/win32_error.h"

namespace winnotificationdb::internal {
namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Group is an SQL keyword, so the column name needs quoting; SQLite accepts brackets for that.
// There is no ORDER BY: the row that counts as first is the one SQLite yields first.
constexpr const char* kSelectHandler = "SELECT HandlerId from Notification WHERE [Group] = ?";
constexpr const char* kDeleteHandler = "DELETE from NotificationHandler WHERE RecordId = ?";

// sqlite3_errmsg describes the connection's latest call, so build the error before another SQLite
// call on `db` can replace the text.
errors::Error SqlError(sqlite3* db, std::string_view what) {
  return errors::Errorf("{}: {}", what, sqlite3_errmsg(db));
}

// The returned owner finalizes the statement when it goes out of scope. On a failed prepare SQLite
// leaves `raw` null, so there is nothing to release.
errors::Result<Statement> Prepare(sqlite3* db, const char* sql, std::string_view what) {
  sqlite3_stmt* raw = nullptr;
  Statement stmt(nullptr, sqlite3_finalize);
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return errors::Fail(SqlError(db, what));
  stmt.reset(raw);
  return stmt;
}

// The HandlerId of the first notification of the client's group; 0 without one.
errors::Result<std::int64_t> FirstHandlerOfGroup(sqlite3* db) {
  constexpr std::string_view kWhat = "query notifications";
  ZARVO_ASSIGN_OR_RETURN(auto stmt, Prepare(db, kSelectHandler, kWhat));
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, which works because
  // kToastGroup lives as long as the program. The length is passed since a string_view promises no
  // terminating NUL.
  if (sqlite3_bind_text(stmt.get(), 1, kToastGroup.data(), static_cast<int>(kToastGroup.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    return errors::Fail(SqlError(db, kWhat));
  }
  switch (sqlite3_step(stmt.get())) {
    case SQLITE_DONE:
      return 0;
    case SQLITE_ROW:
      // sqlite3_column_int64 would turn NULL or plain text into 0, which the caller takes for "no
      // notification"; the type check makes that an error instead.
      if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
        return errors::Failf("{}: HandlerId is not an integer", kWhat);
      }
      return sqlite3_column_int64(stmt.get(), 0);
    default:
      return errors::Fail(SqlError(db, kWhat));
  }
}

errors::Status DeleteHandler(sqlite3* db, std::int64_t id) {
  const std::string what = fmt::format("delete notification handler {}", id);
  ZARVO_ASSIGN_OR_RETURN(auto stmt, Prepare(db, kDeleteHandler, what));
  // A DELETE yields no rows, so its first step already ends with SQLITE_DONE. An id that matches
  // no handler ends the same way and counts as success.
  if (sqlite3_bind_int64(stmt.get(), 1, id) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_DONE) {
    return errors::Fail(SqlError(db, what));
  }
  return {};
}

}  // namespace

errors::Status PurgeDatabase() {
  const std::string local = platform::GetenvOrEmpty("LOCALAPPDATA");
  if (local.empty()) {
    return errors::Fail(errors::Error("LOCALAPPDATA is not set: cannot find the notification database"));
  }
  ZARVO_ASSIGN_OR_RETURN(auto folder, localpath::NewFromPublicString(local));
  const auto file = folder.Join({"Microsoft", "Windows", "Notifications", "wpndatabase.db"});
  auto db = platform::sqlite::OpenDatabase(file.String(), SQLITE_OPEN_READWRITE);
  if (!db && platform::IsNotExist(db.error())) return {};  // no database, nothing to purge
  if (!db) return errors::Fail(db.error());

  // The SELECT is finalized when this call returns, so no read is still open on the connection
  // when the DELETE runs.
  ZARVO_ASSIGN_OR_RETURN(auto id, FirstHandlerOfGroup(db->get()));
  if (id == 0) return {};
  return DeleteHandler(db->get(), id);
}

}  // namespace winnotificationdb::internal
