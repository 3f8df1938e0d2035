// The desktop UI applications on this machine as the updater sees them: the
// running application of every Windows user, the question whether they may
// be shut down, the shutdown itself, and apps.txt, the list of users whose
// application is to be started again (and how) once the updater is done.
//
// apps.txt lies in the brand's ProgramData folder and holds one compact JSON
// array followed by a line feed; each element has, in this order, "User"
// (the record's JSON form, folders with '/'), "Client" (null), "WasActive"
// and "Current". "<", ">" and "&" are written as \u003c, \u003e and \u0026.
// Every list written or read keeps one entry per SID (the last one, at its own
// position) and drops entries without a user.
//
// The file is replaced whole (a temporary file beside it, then a rename), so
// a reader never sees half a list. It is read, changed and written without a
// lock; of two runs writing at once the last one wins.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/apprpc/apprpc.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace whitelabels {
class Whitelabel;
}

namespace application {

// One user's desktop application.
struct UIApplication {
  // The user whose application it is; never null in a stored entry.
  std::shared_ptr<users::WindowsUser> user;
  // The connection to the running application; null in every stored entry.
  std::shared_ptr<apprpc::Client> client;
  // The application said, when it was shut down, that it was active: it is
  // started again with its window rather than in the tray.
  bool was_active = false;
  // Started directly (de-elevated) by the updater process that starts the
  // pending applications, rather than through the user's scheduled task.
  bool current = false;
  // The application's process, kept by ShutdownAllApps so that the caller
  // can wait for it to end; null in every stored entry (not written).
  std::shared_ptr<const platform::process::Process> process;
};

// The ProgramData folder of `wl` joined with "apps.txt". Never fails.
[[nodiscard]] localpath::LPath GetAppsToStartFile(const whitelabels::Whitelabel& wl);

// One entry {User, Client} for every user of the machine (reg::GetAllUsers,
// in its order) whose discovery folder exists and whose application answers
// to apprpc::NewWithDatadir. A user without a running application is skipped
// silently; any other failure to reach one logs "Warning: Failed to create
// app for user <Name>: <error>" and skips the user. Fails only with
// GetAllUsers' error.
[[nodiscard]] errors::Result<std::vector<UIApplication>> GetAllRunningApps();

// The answer of the running applications to "may you be shut down?".
struct ShutdownAnswer {
  bool ok = true;      // every application that answered agreed
  bool force = false;  // one application asked for a forced shutdown
};

// Asks every running application in turn (logging "Querying app for user
// <Name>" before each): the first answer with Force ends the query with
// {true, true}; otherwise Ok is the AND of the answers. A call that fails
// logs "Warning: Failed to query app for user <Name>: <error>" and counts
// neither way, so no application (or none answering) gives {true, false}.
// Fails only when the applications cannot be listed (GetAllRunningApps).
[[nodiscard]] errors::Result<ShutdownAnswer> QueryAllAppsForShutdown();

// Asks every running application (freshly listed) to shut down. Gives one
// entry per application that did: a copy of its user, no client, its reply's
// WasActive, Current false, and its process. An application whose Shutdown fails logs
// "Warning: Failed to shutdown app for user <Name>: <error>" and is left out.
// Fails only when the applications cannot be listed.
[[nodiscard]] errors::Result<std::vector<UIApplication>> ShutdownAllApps();

// Waits until the processes of `apps` (entries without one count as ended)
// have ended, at most `limit` for all of them together. Gives how many still
// run (or could not be waited for) when it returns. Never fails.
[[nodiscard]] std::size_t WaitForExit(std::span<const UIApplication> apps, std::chrono::milliseconds limit);

// Adds one entry (Save) or several in their order (SaveAll) to apps.txt: the
// list already stored (a missing file counts as empty), then the new entries,
// de-duplicated and written whole. Fails with Load's error other than a
// missing file (the file is then left as it is) or with the error of writing
// the temporary file or renaming it over apps.txt (the old file then stays
// unchanged and the temporary file is removed).
[[nodiscard]] errors::Status Save(const whitelabels::Whitelabel& wl, const UIApplication& app);
[[nodiscard]] errors::Status SaveAll(const whitelabels::Whitelabel& wl, std::span<const UIApplication> new_apps);

// The de-duplicated list in apps.txt. A missing file fails with the open
// error unchanged (platform::IsNotExist tells it); another open or read error
// is returned as well. A file that cannot be decoded is renamed to
// "apps.txt.bad" (replacing an older one), logged with the decoding error,
// and read as an empty list.
[[nodiscard]] errors::Result<std::vector<UIApplication>> Load(const whitelabels::Whitelabel& wl);

}  // namespace application
