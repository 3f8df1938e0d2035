// The migration as a whole: is the older client there, uninstall it while
// keeping the other users' settings, and mark it gone.
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/settingsimport/patcholdclient/patcholdclient.h"
#include "platform/process.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/executable/executable.h"
#include "update/windows/zarvoupdate/innosetup/innosetup.h"
#include "update/windows/zarvoupdate/oldclient/internal.h"
#include "update/windows/zarvoupdate/oldclient/oldclient.h"
#include "update/windows/zarvoupdate/oldshortcuts/oldshortcuts.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "update/windows/zarvoupdate/shellfolder/shellfolder.h"
#include "whitelabels/whitelabel.h"

namespace oldclient {

namespace process = platform::process;
using localpath::LPath;

namespace {

// Best effort: a failure is logged and the caller carries on with its next step.
void RemoveOldShellFolder(const whitelabels::WhitelabelOldDesktopData& old) {
  if (auto removed = shellfolder::RemoveShellFolder(old.OldAppShellFolderGUID()); !removed) {
    logger::Printf("could not remove the shellFolder => {}", removed.error());
  }
}

// Cleans up for one user only. Without a current user nothing is touched, since there is no
// account whose data could be chosen.
void CleanupCurrentUser(const whitelabels::Whitelabel& brand, const whitelabels::WhitelabelOldDesktopData& old,
                        const std::optional<users::WindowsUser>& current) {
  if (!current) {
    logger::Printf("cleanup: no current user");
    return;
  }
  internal::CleanupOldAppDataAndRegistryFor(brand, old, *current);
}

// Runs the older client's uninstaller silently and waits for it; on failure
// logs its output.
errors::Status RunUninstaller(const LPath& uninstaller) {
  logger::Printf("running uninstaller...");
  // The window is hidden and the call waits for the exit, so a question on screen could never be
  // answered and would block the migration. The path is repeated as the first argument, as
  // programs expect on Windows.
  const std::vector<std::string> command = {uninstaller.String(), "/SILENT", "/VERYSILENT", "/NORESTART",
                                            "/SUPPRESSMSGBOXES"};
  std::string output;
  // The lambda lets each early return end just this part, so that one place below can log the
  // output for every kind of failure.
  auto ran = [&]() -> errors::Status {
    ZARVO_ASSIGN_OR_RETURN(auto done, process::CreateProcess(command[0], process::BuildCommandLine(command),
                                                             {.hidden = true, .wait = true, .collect_output = true}));
    // Taken before the exit code is checked, so the failure log has it. If the process could not
    // be started, `output` stays empty.
    output = std::move(done.output);
    // An unknown exit code counts as failure; only a known 0 is success. A code of 5 gives "exit
    // status 5".
    if (!done.exit_code) return errors::Failf("exit status unknown");
    if (*done.exit_code != 0) return errors::Failf("exit status {}", *done.exit_code);
    return {};
  }();
  if (!ran) {
    logger::Printf("uninstaller completed with error => {}", output);
    return ran;
  }
  logger::Printf("uninstaller completed ok");
  return {};
}

// Runs after a successful uninstall for what the uninstaller left behind. A folder that is already
// gone needs nothing.
void ScheduleProgramFolderRemoval(const LPath& folder, const LPath& install_root) {
  if (!fsutil::PathExists(folder)) return;
  // A reason returned here is a veto: it is logged and the folder stays. The install root goes in
  // so that the check can weigh the folder against the place the updater runs from.
  if (auto why = internal::WhyNotRemovable(folder, install_root)) {
    logger::Printf("not scheduling removal of {}: {}", folder, *why);
    return;
  }
  logger::Printf("scheduling removal of {} on next reboot", folder);
  if (auto scheduled = fsutil::RemoveFolderOnNextReboot(folder); !scheduled) {
    logger::Printf("unable to schedule old program files folder for delete: {}", scheduled.error());
  }
}

}  // namespace

// Two levels are tested: whether the lookup worked, and whether it found a record. A failed lookup
// therefore answers false, just like a missing record.
bool HasOldClientToUninstall(const whitelabels::Whitelabel& brand) {
  auto record = innosetup::Get(brand);
  const bool found = record && record->has_value();
  logger::Printf("HasOldClientToUninstall: {}", found);
  return found;
}

// Covers the current user alone and does not run the uninstaller. A brand with no older client
// configured returns at once.
void CleanupOldAppData(const whitelabels::Whitelabel& brand) {
  logger::Printf("CleanupOldAppData");
  auto old = brand.OldAppConfig();
  if (!old) return;
  RemoveOldShellFolder(*old);
  CleanupCurrentUser(brand, *old, client::WindowsUser());
}

// A failure is only logged, so the caller cannot tell from the call whether the value was set.
void MarkAsUninstalled() {
  if (auto set = reg::AppRegistrySetHKLMDword(reg::layout::kUpdateKey, reg::layout::kFallbackUninstallValue, 1); set) {
    logger::Printf("set HKLM fallbackUninstall=1");
  } else {
    logger::Printf("warning: could not set HKLM fallbackUninstall: {}", set.error());
  }
}

// Supplies the current user and the install root, which UninstallOldClientFor takes as parameters.
// Both are fetched inside the try, so a standard exception from fetching them also becomes an
// error status.
errors::Status UninstallOldClient(const whitelabels::Whitelabel& brand, std::string_view sid) {
  try {
    return internal::UninstallOldClientFor(brand, sid, client::WindowsUser(), executable::GetRootpath());
  } catch (const std::exception& crash) {
    logger::Printf("Recovered in UninstallOldClient.args {}", crash.what());
    return errors::Failf("recovered in UninstallOldClient: {}", crash.what());
  }
}

namespace internal {

errors::Status UninstallOldClientFor(const whitelabels::Whitelabel& brand, std::string_view sid,
                                     const std::optional<users::WindowsUser>& current, const LPath& install_root) {
  auto old = brand.OldAppConfig();
  // A brand without an older client has nothing to migrate, which counts as success.
  if (!old) return {};
  if (auto killed = patcholdclient::KillPreviousAppIfRunning(brand); !killed) {
    logger::Printf("Unable to kill old client {}", killed.error());
  }
  RemoveOldShellFolder(*old);
  // Stays empty when the users cannot be listed. The migration still goes on, but the steps given
  // this list then have no users to work through.
  std::vector<users::WindowsUser> all;
  if (auto listed = reg::GetAllUsers(); listed) {
    all = std::move(*listed);
  } else {
    logger::Printf("unable to load user list: {}", listed.error());
  }
  // A lookup that fails ends the migration with its error, while a lookup that finds no record
  // means there is no uninstaller to run, and only the current user's leftovers are cleaned up.
  ZARVO_ASSIGN_OR_RETURN(auto record, innosetup::Get(brand));
  if (!record) {
    CleanupCurrentUser(brand, *old, current);
    return {};
  }
  // Shortcuts and settings have to be captured before the uninstaller runs, because it may delete
  // both.
  auto shortcuts = oldshortcuts::LoadShortcuts(brand, *old, record->executable_path, all);
  if (auto saved = SaveAppDataForAllUsers(*old, brand, all, sid); !saved) {
    logger::Printf("could not save app data for all users: {}", saved.error());
  }
  // A failed uninstall returns here, so the program folder is not scheduled for deletion while the
  // older client may still be in use.
  ZARVO_RETURN_IF_ERROR(RunUninstaller(record->uninstaller_path));
  // Leaves a second between the uninstaller's exit and the first write-back.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Gets the same executable path as LoadShortcuts did, since captures are recognised as the older
  // client's by comparing their target with it.
  oldshortcuts::RestoreShortcuts(brand, *old, std::move(shortcuts), record->executable_path);
  if (auto restored = RestoreRegistryData(*old, brand, all); !restored) {
    logger::Printf("could not restore registry data: {}", restored.error());
  }
  // Last, after both restore steps, whose failures are logged and do not prevent it.
  ScheduleProgramFolderRemoval(record->program_files_path, install_root);
  return {};
}

}  // namespace internal
}  // namespace oldclient
