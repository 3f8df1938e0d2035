// What Windows keeps about the desktop client's toast notifications for the
// account this process runs as, and its purge: the per-application settings
// keys of the client's two executables below HKCU, and the handler of the
// client's toast group in the account's notification database (SQLite).
// The names are the same for every brand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/registry.h"

namespace winnotificationdb {

// The client's executables, matched with their exact letter case against the
// last element of a settings subkey's name.
inline constexpr std::array<std::string_view, 2> kExecutableNames = {"Zarvocloud.exe", "ZarvoDesktopUI.exe"};
// The group of the client's toasts in the notification database.
inline constexpr std::string_view kToastGroup = "ZarvocloudToasts";
// Below HKEY_CURRENT_USER: one subkey per application.
inline constexpr std::string_view kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";

// The rank Windows gives an application's notifications.
using notificationRank = std::uint64_t;

// The notification settings of one application, as read from its key.
struct Settings {
  std::string key_name;  // the subkey's name below kSettingsKey
  bool enabled = false;  // "Enabled" (integer)
  // The second-to-last part of key_name split at '/' when it has at least
  // three parts; else empty.
  std::string version;
  notificationRank rank = 0;            // "Rank" (integer)
  bool allow_content_above_lock = false;  // "AllowContentAboveLock" (integer)
  bool show_in_action_center = false;    // "ShowInActionCenter" (integer)
  bool show_banner = false;              // "ShowBanner" (integer)
  bool play_sound = false;               // "PlaySound" (text: "1" or "true" in any letter case)
};

// Reads the settings of the application whose key `key` (opened with
// KEY_QUERY_VALUE) is named `key_name`, in the order AllowContentAboveLock,
// Enabled, ShowInActionCenter, ShowBanner, Rank, PlaySound. Integers are
// REG_DWORD or REG_QWORD (an integer is true when not 0), texts REG_SZ or
// REG_EXPAND_SZ. A missing value keeps its default. A value of another type,
// or one that cannot be read, fails with "read value \"<name>\" of <key_name>:
// <cause>" (registry::kErrUnexpectedType reachable for a wrong type).
[[nodiscard]] errors::Result<Settings> ReadSettings(const platform::registry::Key& key, std::string key_name);

// Purges what Windows keeps about the client's notifications for this
// process's account:
//   1. every subkey of HKCU\<kSettingsKey> whose name, taken as a path
//      (localpath::NewFromPublicString; names that do not convert are
//      skipped), ends in one of kExecutableNames is read (ReadSettings) and
//      then deleted with a plain key deletion, in listing order. A missing
//      settings key is nothing to delete. A subkey that cannot be opened or
//      read fails before anything is deleted; the first deletion that fails
//      (a key with subkeys of its own: access denied) ends the purge, later
//      keys stay and the database is not touched.
//   2. in <LOCALAPPDATA>\Microsoft\Windows\Notifications\wpndatabase.db,
//      opened read-write and never created, the handler (NotificationHandler
//      RecordId) of the first notification of kToastGroup is deleted. A
//      missing database (or folder) is nothing to purge: success. LOCALAPPDATA
//      unset or empty fails with "LOCALAPPDATA is not set: cannot find the
//      notification database". SQLite's default settings apply: a database
//      another process holds locked fails at once ("... database is locked").
// Every failure ends the purge and is returned; what was deleted stays
// deleted.
[[nodiscard]] errors::Status PurgeOld();

}  // namespace winnotificationdb
