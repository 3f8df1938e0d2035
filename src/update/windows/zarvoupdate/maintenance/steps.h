// The operations that the pipeline's steps run, known to this package's
// sources and tests only. Each takes the pipeline's environment where it
// needs one; the ones named Try... and those returning nothing log their
// failures and never fail.
#pragma once

#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tavrilon/core/buildrepr.h"
#include "tavrilon/core/version.h"
#include "update/windows/zarvoupdate/maintenance/maintenance.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/whitelabel.h"

namespace maintenance {

// The pipe prefix of the shell extension's pipe names: two backslashes, a
// dot, two backslashes, "pipe", two backslashes (11 characters).
inline constexpr std::string_view kPipePrefix = "\\\\.\\\\pipe\\\\";

// The newest downloaded version when one is installed. Otherwise the first
// install (env.install, its window shown unless `silent`): on success logs
// "Installed OK" and gives 0.0.0.0, so that the update check treats the
// published build as new; on failure logs "Install failed => <error>" and
// returns the error.
[[nodiscard]] errors::Result<tavrilon::core::Version> EnsureInstalled(const Environment& env, bool silent);

// Applies `version` to Current when it is newer than Current's manifest
// (ApplyUpdate with `force`). A manifest of Current that cannot be loaded
// ("unable to load current repr, applying update to fix <error>") is first
// repaired by a forced ApplyUpdate and then counts as 0.0.0.0. Failures are
// logged ("unable to apply update <error>").
void TryApplyUpdate(const Environment& env, const tavrilon::core::Version& version, bool force,
                    const whitelabels::Whitelabel& brand);

// Asks the running applications whether they may be shut down; unless all
// agreed or `force`, returns leaving Current as it is. Else shuts them down
// and records them in apps.txt; when `force` or an application asked for
// force, waits env.shutdown_wait if one was shut down and ends the processes
// of env.current_exe and env.zarvod_exe; then, when applications were shut
// down, waits for their processes to end ("Waiting for <n> shut down app(s)
// to exit"), at most env.app_exit_wait ("<n> shut down app(s) still running
// after <wait>"), and runs EnsureCurrent. Fails only with the query's error;
// every later failure is logged.
[[nodiscard]] errors::Status ApplyUpdate(const Environment& env, const tavrilon::core::Version& version, bool force,
                                         const whitelabels::Whitelabel& brand);

// Brings Data\Current to the build `version` when Current or its application
// is missing, the application's SHA-256 is not the manifest's, or
// Current.json is missing, unreadable or names another build (a run that
// ended half way; the plan then finishes it and removes that run's temporary
// files); a Current already at the build is not copied again. A plan test
// or precondition failure of the update plan is logged ("WARNING: Could not
// update current [<error>]") and passed over. Fails with the manifest's load
// error ("unable to load repr <error>" logged), "Could not get zarvoRepr
// from build info <manifest>" when the manifest has no application, the
// hashing error, or another update-plan error. Sends its remote event on
// every way out.
[[nodiscard]] errors::Status EnsureCurrent(const Environment& env, const tavrilon::core::Version& version,
                                           const whitelabels::Whitelabel& brand);

// When Current does not verify against its manifest: shuts the running
// applications down (recorded in apps.txt; nothing killed, nothing waited
// for) and repairs Current. Failures are logged.
void TryVerifyAndRepairCurrent(const Environment& env);

// Takes the list in apps.txt (application::Take: an entry a user's run adds
// meanwhile is left for the next run), starts its applications and then
// deletes what was taken (application::Discard). A missing
// file is nothing to do. Fails with "failed to load pending apps: <error>";
// a file that cannot be taken away or deleted is only logged ("failed to
// clean up pending apps file: <error>").
[[nodiscard]] errors::Status startAllPendingApps(const Environment& env);

// Writes QueryPipe, CommandPipe and StatusPipe of every user; each failed
// write is logged and the next value follows.
void EnsureShellexPipes(const Environment& env, const std::vector<users::WindowsUser>& users);

// winnotificationdb::PurgeOld; its failure is logged.
void TryPurgeOldNotifications();

// Deletes every downloaded build older than `newest` with its manifest, the
// folders holding at most one entry included, except the build Current.json
// names. A link is removed as a link; nothing behind it is touched. Failures
// are logged.
void TryCleanOldVersions(const Environment& env, const tavrilon::core::Version& newest);

// Removes the older client's desktop shell folder when the brand had one.
// Fails with "RemoveOldShellFolder: failed to remove old shell folder:
// <error>".
[[nodiscard]] errors::Status RemoveOldShellFolder(const whitelabels::Whitelabel& brand);

// Writes Ready = "true" for every user; a failure is logged and the next user
// follows.
void setReady(const std::vector<users::WindowsUser>& users);

// Asks the running application of every user its version (deadline
// env.app_call_timeout), logging "App version=<v> running and responding".
// Fails with the listing's error or with the first failed call's.
[[nodiscard]] errors::Status CheckAppHealth(const Environment& env);

// Go's %#v form of a build manifest: the record with its type and field
// names ("tavrilon.BuildRepr{Version:tavrilon.Version{Major:1, ...}, ...}").
// Never fails.
[[nodiscard]] std::string GoSyntax(const tavrilon::core::BuildRepr& build);

}  // namespace maintenance
