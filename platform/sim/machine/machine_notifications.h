// What Windows keeps about toast notifications for every account of a new
// machine. Simulation control only (machine creation).
#pragma once

#include <filesystem>

#include "base/errors/errors.h"
#include "simcontrol/machine.h"

namespace platform::machine {

// Where an account's notification database lies, below its profile.
inline constexpr std::string_view kNotificationsFolder = "AppData\\Local\\Microsoft\\Windows\\Notifications";
inline constexpr std::string_view kNotificationDatabase = "wpndatabase.db";
// The per-application notification settings, below each account's hive.
inline constexpr std::string_view kNotificationSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";

// For every account of `info` with a profile (SYSTEM included): the folder
// <profile>\AppData\Local\Microsoft\Windows\Notifications with wpndatabase.db
// (tables Notification and NotificationHandler holding a few entries of
// Windows' own applications), and HKU\<SID>\<kNotificationSettingsKey> with
// settings subkeys of those applications (typed values: Enabled and Rank
// DWORD, ...). The registry store must exist (registry::InitMachine). Fails
// when a folder, the database or the registry cannot be written.
[[nodiscard]] Status MakeNotificationStores(const std::filesystem::path& root, const MachineInfo& info);

}  // namespace platform::machine
