// How the updater starts processes: the desktop application de-elevated, a
// program as the updater's own identity, a program elevated, and the two
// outside programs it waits for (the self-update bootstrapper and the
// Explorer restarter Vexrandil.exe); and the two token tests its callers use
// to choose a way.
//
// Arguments always reach the started program as they were given: command
// lines are built with the standard Windows quoting.
#pragma once

#include <span>
#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace launch {

// Starts the desktop application (executable::CurrentExe) de-elevated through
// RunAsUnAdmin with the one argument "--active" when `with_active_window`, else
// one empty argument (the application gets no argument). Before that, when the
// current user has no running application (apprpc::ErrNoRunningApp), the
// stale records of the user's discovery folder are removed; a discovery that
// cannot be opened is logged ("could not validate proccessdiscovery => %s").
// The application is started whether or not one runs already. Sends a remote
// event every time. Fails with RunAsUnAdmin's error.
[[nodiscard]] errors::Status LaunchApplication(bool with_active_window);

// Logs "Attempting to launch in user context:" with exe and the argument text,
// and starts exe through Molvest.exe (userlauncher::RunAsUnAdmin; not
// awaited) with the arguments as one argument text (userlauncher::
// ArgumentText). A failure logs "Failed to launch in user context: %v" and is
// returned.
[[nodiscard]] errors::Status RunAsUnAdmin(const localpath::LPath& exe, std::span<const std::string> args);

// Starts exe with args under the updater's own identity and environment,
// window hidden, in a new process group, not awaited; the process handle is
// let go at once. Logs "Attempting to run as current user:" first, then "Run
// as current user success" or "Unable to run as current user" with the error,
// which is returned (the platform's CreateProcess error).
[[nodiscard]] errors::Status RunAsCurrent(const localpath::LPath& exe, std::span<const std::string> args);

// Starts exe with args elevated, not awaited. Logs "Attempting to run as
// admin:" with exe, args, "isSystem:" and "isElevated:" and their answers, then
// tries the elevated start as the user of the updater's own session
// (userlauncher::LaunchAsCurrentUserElevated; needs SYSTEM in a session with
// a logged-on administrator): success logs "Run as admin success with active
// session token". Otherwise it logs "Failed to launch elevated with active
// session token: %v" and falls back to the "runas" verb
// (userlauncher::RunAsAdmin, which asks for consent): its failure logs
// "Fallback ShellExecute runas failed: %v" and is returned (ERROR_CANCELLED
// 1223 when consent is declined); success logs "Run as admin success with
// ShellExecute fallback".
[[nodiscard]] errors::Status RunAsAdmin(const localpath::LPath& exe, std::span<const std::string> args);

// True when the process runs as S-1-5-18, S-1-5-19 or S-1-5-20; false when
// its token cannot be read.
[[nodiscard]] bool IsSystem();
// True when the process's token is elevated (SYSTEM included); false when it
// cannot be read.
[[nodiscard]] bool IsRunningAsAdmin();

// Runs the self-update bootstrapper (long-path form) with "-q", "-silent",
// "-norestart", "/forcedecision", "REBOOT=ReallySuppress",
// "MSIRESTARTMANAGERCONTROL=Disable", window hidden, and waits for it. Logs
// "Attempting [<program> <args...>]", then "Completed zarvoupdate.self" or
// "Error running zarvoupdate.self" with the error. Fails when it cannot start
// (the platform's error), exits with a non-zero code ("exit status <code>") or
// ended with an exit code that cannot be read ("exit status unknown").
// Sends a remote event every time.
[[nodiscard]] errors::Status ExecZarvoUpdateUpdate(const localpath::LPath& bootstrapper);

// Runs <install root>\Vexrandil.exe without arguments, window hidden, and
// waits for it. Logs "Running" with its path, then "Completed ok" or
// "err: <error>  code: <exit code>" (-1 when it did not run or its code
// cannot be read). Fails as
// ExecZarvoUpdateUpdate fails. Sends a remote event every time.
[[nodiscard]] errors::Status DoRestartExplorer();

}  // namespace launch
