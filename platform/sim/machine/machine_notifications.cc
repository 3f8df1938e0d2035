// The notification database and settings every account of a new machine has.
#include "machine/machine_notifications.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/registry.h"
#include "registry/registry_store.h"

namespace platform::machine {
namespace {

namespace stdfs = std::filesystem;
using errors::Failf;

// The part of Windows' notification database that the machine models: the
// registered handlers (one per application) and the notifications they
// showed, with a few entries of Windows' own applications.
constexpr const char* kDatabase = R"sql(
CREATE TABLE NotificationHandler(
  RecordId INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PrimaryId TEXT NOT NULL UNIQUE,
  HandlerType TEXT NOT NULL,
  CreatedTime INTEGER NOT NULL DEFAULT 0,
  ModifiedTime INTEGER NOT NULL DEFAULT 0);
CREATE TABLE Notification(
  Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  "Order" INTEGER NOT NULL DEFAULT 0,
  HandlerId INTEGER NOT NULL,
  Type TEXT NOT NULL,
  Payload BLOB,
  Tag TEXT,
  "Group" TEXT,
  ExpiryTime INTEGER NOT NULL DEFAULT 0,
  ArrivalTime INTEGER NOT NULL DEFAULT 0);
INSERT INTO NotificationHandler(PrimaryId, HandlerType) VALUES
  ('Windows.SystemToast.SecurityAndMaintenance', 'app:system'),
  ('Microsoft.Windows.Explorer', 'app:desktop'),
  ('windows.immersivecontrolpanel_cw5n1h2txyewy!microsoft.windows.immersivecontrolpanel', 'app:immersive');
INSERT INTO Notification(HandlerId, Type, Payload, Tag, "Group") VALUES
  (1, 'toast', '<toast><visual><binding template="ToastGeneric"/></visual></toast>', '1',
   'SecurityAndMaintenance');
)sql";

struct SettingsValue {
  const char* name;
  std::uint32_t dword;
};
// One application's subkey and its values. The keys are the same strings as the PrimaryId entries
// in kDatabase, so a change to one list belongs in the other as well.
struct AppSettings {
  const char* key;
  std::vector<SettingsValue> values;
};

// Settings subkeys of Windows' own applications, as Windows writes them.
const std::array<AppSettings, 3>& AppsSettings() {
  // Built on the first call and shared afterwards, so the returned reference stays valid. The
  // outer braces are for std::array, the inner ones for the array inside it.
  static const std::array<AppSettings, 3> apps{{
      {"Windows.SystemToast.SecurityAndMaintenance", {{"Enabled", 1}}},
      {"Microsoft.Windows.Explorer", {{"Enabled", 1}, {"ShowInActionCenter", 1}}},
      {"windows.immersivecontrolpanel_cw5n1h2txyewy!microsoft.windows.immersivecontrolpanel",
       {{"Rank", 99}, {"ShowBanner", 0}}},
  }};
  return apps;
}

// Makes the account's notification folder, then creates and fills the database in it.
Status MakeDatabase(const stdfs::path& root, const Account& account) {
  const std::string folder = fmt::format("{}\\{}", account.profile, kNotificationsFolder);
  auto host = ToHost(root, folder);
  std::error_code ec;
  if (!host || (stdfs::create_directories(*host, ec), ec)) {
    return Failf("cannot create {}", folder);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2((*host / kNotificationDatabase).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes the handle before rc is looked at, because SQLite usually hands one out even when
  // opening fails, and it must still be closed.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  // One call runs the whole script and stops at the first error. CREATE TABLE fails on tables that
  // exist, so the file must be new. In a new file the first handler gets RecordId 1, which the
  // sample toast's HandlerId refers to.
  if (rc != SQLITE_OK || sqlite3_exec(db.get(), kDatabase, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate it; then the text has to come from
    // the code alone.
    return Failf("database of {}: {}", account.name, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  return {};
}

// Stores the DWORD as four bytes, lowest first, whatever the host's byte order: 99 becomes 63 00
// 00 00 in hex.
Status PutDword(registry::store::Store& s, std::int64_t key, const char* name, std::uint32_t value) {
  const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 24)};
  return s.PutValue(key, name, registry::DWORD, data);
}

// Works on the store directly, below the account's SID, and doesn't commit; MakeNotificationStores
// does that for all accounts together.
Status MakeSettings(registry::store::Store& s, const Account& account) {
  ZARVO_ASSIGN_OR_RETURN(auto at, s.EnsureChild(s.users_root(), account.sid));
  std::string_view path = kNotificationSettingsKey;
  // Goes down one key per path part. At the last part, "Settings", find gives npos, so end is 8;
  // the 9 to remove is cut to 8, which empties the path and ends the loop.
  while (!path.empty()) {
    const auto end = std::min(path.find('\\'), path.size());
    ZARVO_ASSIGN_OR_RETURN(at, s.EnsureChild(at, path.substr(0, end)));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  ZARVO_RETURN_IF_ERROR(PutDword(s, at, "NOC_GLOBAL_SETTING_ALLOW_TOASTS_ABOVE_LOCK", 0));
  for (const auto& app : AppsSettings()) {
    // The application's name is passed whole as one child of the Settings key, not split like the
    // path above.
    ZARVO_ASSIGN_OR_RETURN(auto key, s.EnsureChild(at, app.key));
    for (const auto& value : app.values) ZARVO_RETURN_IF_ERROR(PutDword(s, key, value.name, value.dword));
  }
  return {};
}

}  // namespace

Status MakeNotificationStores(const stdfs::path& root, const MachineInfo& info) {
  ZARVO_ASSIGN_OR_RETURN(auto store, registry::store::Store::Open(root));
  // One transaction holds the registry settings of all accounts, and Commit is reached only if
  // each account succeeded. The database files are written outside it. The store is declared first
  // so that it outlives the transaction.
  ZARVO_ASSIGN_OR_RETURN(auto tx, store->Begin());
  for (const auto& account : info.accounts) {
    if (account.profile.empty()) continue;
    ZARVO_RETURN_IF_ERROR(MakeDatabase(root, account));
    ZARVO_RETURN_IF_ERROR(MakeSettings(*store, account));
  }
  return tx.Commit();
}

}  // namespace platform::machine
