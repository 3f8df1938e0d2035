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
// Any user may put files in that folder: the folder is opened without
// following a link in any of its names, and every file in it by name in the
// open folder, never through a link; a link as apps.txt is never read.
// The file is replaced whole (a new file of a private name beside it, then a
// rename), so a reader never sees half a list. It is read, changed and
// written without a lock; of two runs writing at once the last one wins. The
// run that starts the pending applications takes the list (Take): an entry
// saved meanwhile is either in what it took or left for the next run.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
// silently; a discovery folder that is not one of the user's own profile (a
// share, a folder elsewhere, a link on its way, another owner) is neither
// read nor pruned and logs "Skipping the discovery records of user <Name>
// (<SID>): <why>"; any other failure to reach one logs "Warning: Failed to
// create app for user <Name>: <error>" and skips the user. Fails only with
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
// list already stored (a missing file counts as empty; a link as apps.txt is
// logged, removed as a link and counts as empty), then the new entries,
// de-duplicated and written whole. Fails with Load's error other than these
// (the file is then left as it is), with the error of removing the link, or
// with the error of writing the new file or renaming it over apps.txt (the
// old file then stays unchanged and the new one is removed).
[[nodiscard]] errors::Status Save(const whitelabels::Whitelabel& wl, const UIApplication& app);
[[nodiscard]] errors::Status SaveAll(const whitelabels::Whitelabel& wl, std::span<const UIApplication> new_apps);

// The de-duplicated list in apps.txt. A missing file (or ProgramData
// folder) fails with the open error unchanged (platform::IsNotExist tells
// it); a link as apps.txt, or on the way to the folder, fails with
// ERROR_REPARSE_POINT_ENCOUNTERED and is not read; another open or read error
// is returned as well. A file that cannot be decoded is renamed to
// "apps.txt.bad" (replacing an older file, never a link or folder), logged
// with the decoding error ("Warning: could not decode <path>, moved it to
// <path>.bad: <error>"), and read as an empty list.
[[nodiscard]] errors::Result<std::vector<UIApplication>> Load(const whitelabels::Whitelabel& wl);

// A list taken out of apps.txt by Take.
struct Taken {
  std::vector<UIApplication> apps;  // the de-duplicated list taken
  // The name the list was taken to, deleted by Discard; empty when the list
  // was read where it lies (`left` then says why).
  std::string name;
  std::optional<errors::Error> left;
};

// Takes the list out of apps.txt: renames it (the entry itself, within its
// folder) to a new name of this process's own, "apps.txt.<process
// id>.<16 hex digits>.taken", and reads that; Discard deletes it once the
// applications were started. An entry another run saves meanwhile goes into a
// new apps.txt, left for the next Take. When apps.txt cannot be renamed (in
// use, or this account may not), it is read where it lies as Load reads it
// and left, the rename's error in `left`. Missing: Load's not-exist error.
// What the rename took that is not a plain file (a link, a folder) is never
// read: it is removed (a link as a link, a folder walked by handle; a failure
// logged) and the open's error returned. A taken list that cannot be decoded
// is moved aside as by Load (nothing is left to discard).
[[nodiscard]] errors::Result<Taken> Take(const whitelabels::Whitelabel& wl);

// Deletes the file `taken` was taken to. Fails with `taken.left` when the
// list was read where it lies, or with the error of opening the folder or of
// the delete (a file gone already is no error).
[[nodiscard]] errors::Status Discard(const whitelabels::Whitelabel& wl, const Taken& taken);

}  // namespace application
