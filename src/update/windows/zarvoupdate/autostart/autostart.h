// The start of the desktop application at log-on, and the brand's start-at-
// logon entries.
//
// The per-user task Autostart runs the updater with -autostart a minute after
// the user logs on. The mode decides whether the application is to start now
// and, if so, records it in apps.txt (started directly, in the user's session)
// and starts a maintenance run as the current user, which starts it. In this
// order it honours:
//   - the import marker <brand ProgramData>\users\<Name>.autostart, left by
//     the migration from the older client for a user whose older client was
//     running: it forces the start, with the window;
//   - the application's own start-at-logon entry, the string value
//     <DataFolderName> of HKCU\Software\Microsoft\Windows\CurrentVersion\Run:
//     when set, the application starts itself and nothing is done;
//   - the older client's own choice, the string value "runatstartup" of
//     HKCU\<OldAppRegistryFolderName>: only "false" (any case) says no.
// Every registry or file-system failure reads as the answer that does not
// block the start: no marker, no entry, the older setting allowing it.
//
// The marker is only read here (the migration's clean-up deletes it). Any
// user may make the users folder when it is missing, and put files in it, so
// the marker counts only as a plain file owned by SYSTEM or Administrators,
// reached through no junction or symbolic link (judged on the opened file),
// and only for a user whose account name is one valid path component.
#pragma once

#include <optional>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/report/remotestats/remotestats.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace whitelabels {
class Whitelabel;
}

namespace autostart {

// The value named after DataFolderName below each of these keys of a user's
// hive is a start-at-logon entry of the application.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kStartupApprovedRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// What the autostart decision works with.
struct AutostartEnv {
  const whitelabels::Whitelabel* brand = nullptr;
  std::optional<users::WindowsUser> user;  // the user the run acts for
  localpath::LPath updater;                // the program started with -maintain
  remotestats::Stats stats;                // template of the mode's remote event
};

// The process-wide environment: whitelabels::CurrentConfig(),
// client::WindowsUser(), executable::UpdateExe() and client::StatsTemplate()
// (panics as those do).
[[nodiscard]] AutostartEnv DefaultAutostartEnv();

// The autostart mode. Does nothing (success) when there is no marker and the
// start-at-logon entry is set, or the older client's setting says no.
// Otherwise saves {User: the user, WasActive: the marker exists, Current:
// true} to apps.txt (a failed save, or no user, is not looked at) and starts
// the updater as the current user (launch::RunAsCurrent) with the one
// argument "-maintain". Fails only with that start's error. Sends one remote
// event every time, with the error when there is one.
[[nodiscard]] errors::Status OldAutostart();
// The same with `env` in place of the process-wide environment.
[[nodiscard]] errors::Status OldAutostart(const AutostartEnv& env);

// True when the import marker of `user` is a plain file owned by SYSTEM or
// Administrators (fsutil::OpenTrustedFile in the users folder; by its path,
// fsutil::OpenTrustedFileByPath, when this account may not list that folder).
// A name that is not one path component, a folder on the way from the
// brand's ProgramData folder that is a link, a marker that is a link (removed
// as a link when this account may), a folder or another account's file, or a
// marker that cannot be looked at is logged ("Ignoring autostart marker
// <path>: <why>") and reads as false; a missing marker (or users folder, or an
// unknown ProgramData folder) reads as false silently.
[[nodiscard]] bool ShouldForceAutostartAfterImport(const whitelabels::Whitelabel& brand,
                                                   const users::WindowsUser& user);

// True when the current user's Run key holds a non-empty string value named
// after the brand's DataFolderName; false on any failure.
[[nodiscard]] bool NewAutorunSet(const whitelabels::Whitelabel& brand);

// False only when the brand had an older client and the current user's
// "runatstartup" string value of its settings key is "false" in any letter
// case; true on any failure.
[[nodiscard]] bool ShouldRunAtStartupOld(const whitelabels::Whitelabel& brand);

// Deletes the value named after DataFolderName from kRunKey, then from
// kStartupApprovedRunKey, of every profile's hive (reg::RegistryDeleteForAllUSers,
// service accounts included; the second runs whatever the first gave). A user
// without the key counts as done; other per-user failures are logged there.
// Returns the first call's error when it failed, else the second's: they
// fail only when the profile list cannot be read.
[[nodiscard]] errors::Status DeleteShouldRunAtStartup(const whitelabels::Whitelabel& brand);

}  // namespace autostart
