// Where the updater's registry values live. Every key and value name that the
// updater, the desktop application and the shell extension share is named
// here once; the packages that write or read a value use these constants.
//
// Paths marked "below the brand root" are relative to
// whitelabels::Whitelabel::RegistryServiceDiscoveryRoot() ("Software\<DFN>"),
// which is the same below HKLM, HKCU and HKEY_USERS\<SID>. Paths marked
// "below a user's hive" are relative to HKEY_USERS\<SID> (or HKCU).
#pragma once

#include <string_view>

namespace reg::layout {

// ---- HKLM\<root>\Services\Update (machine-wide) ----
// Below the brand root.
inline constexpr std::string_view kUpdateKey = "Services\\Update";
// REG_SZ: the release channel of the build that ran last (written every run).
inline constexpr std::string_view kCurrentChannelValue = "CurrentChannel";
// REG_SZ: the release channel to follow.
inline constexpr std::string_view kDesiredChannelValue = "DesiredChannel";
// REG_DWORD: 1 once no client of the older generation remains to uninstall.
inline constexpr std::string_view kFallbackUninstallValue = "fallbackUninstall";

// ---- HKEY_USERS\<SID>\<root>\Services\Update (per user; HKCU for the user) ----
// REG_SZ "true" once a maintenance run completed for the user (same key name
// as the machine-wide one, below the user's brand root).
inline constexpr std::string_view kReadyValue = "Ready";
inline constexpr std::string_view kReadyTrue = "true";

// ---- HKEY_USERS\<SID>\<root>\Services\Shellex (per user) ----
// Below the brand root.
inline constexpr std::string_view kShellexKey = "Services\\Shellex";
// REG_SZ: names of the shell extension's three named pipes.
inline constexpr std::string_view kQueryPipeValue = "QueryPipe";
inline constexpr std::string_view kCommandPipeValue = "CommandPipe";
inline constexpr std::string_view kStatusPipeValue = "StatusPipe";

// ---- HKEY_USERS\<SID>\<root>\Services\WhereAreYou (per user; HKCU for the user) ----
// Below the brand root: the service-discovery key.
inline constexpr std::string_view kWhereAreYouKey = "Services\\WhereAreYou";
// REG_SZ: the user's service-discovery folder.
inline constexpr std::string_view kDataDirValue = "DataDir";
// REG_SZ: full path of the updater executable that wrote DataDir.
inline constexpr std::string_view kUpdaterPathValue = "zarvoupdate";

// ---- Windows start-up values named after the brand's DataFolderName ----
// Below a user's hive. The value named DataFolderName (REG_SZ) starts the
// desktop application at logon.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Below a user's hive. The user's approval of that start (any type).
inline constexpr std::string_view kStartupApprovedRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// ---- The machine's user profiles ----
// Below HKLM: one subkey per profile, named by the profile's SID.
inline constexpr std::string_view kProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// In HKLM\<kProfileListKey>\<SID>: the profile folder (REG_EXPAND_SZ).
inline constexpr std::string_view kProfileImagePathValue = "ProfileImagePath";

}  // namespace reg::layout
