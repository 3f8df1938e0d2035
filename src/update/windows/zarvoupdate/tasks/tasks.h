// The scheduled tasks through which the updater runs itself again: the fixed
// table (name, the updater switch each task passes, one task for the machine
// or one per user), the brand's task folder, and the two operations that start
// a registered task at once.
//
// Paths in the Task Scheduler: a system-wide task at \<TASK_ROOT>\<Name>, a
// per-user task at \<TASK_ROOT>\<SID>\<Name>.
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace whitelabels {
class Whitelabel;
}

namespace tasks {

struct Task {
  std::string name;      // task name inside the task folder
  std::string argument;  // the updater switch the task passes, with its leading '-'
  bool systemwide = false;

  // Argument without its first character: the name of the matching flag.
  // Never fails.
  [[nodiscard]] std::string ZarvoUpdateArg() const;

  // The task's path inside the brand folder: Name for a system-wide task,
  // else the user's SID, a backslash and Name. Fails for a per-user task when
  // the SID is not of the form S-1-<digits>(-<digits>)+ (it would become a
  // folder name), with winsid::Validate's error.
  [[nodiscard]] errors::Result<std::string> NameWithUser(const users::WindowsUser& user) const;
};

inline const Task kTaskStart{"Start", "-start", false};
inline const Task kTaskStartToTray{"StartToTray", "-launch", false};
inline const Task kTaskAutostart{"Autostart", "-autostart", false};
inline const Task kTaskMaintain{"Maintain", "-maintain", true};
inline const Task kTaskUpdate{"Update", "-update", false};
inline const Task kTaskInstallShellext{"UpdateShellext", "-ensure-shellext", false};
inline const Task kTaskRemoveShellext{"RemoveShellext", "-remove-shellext", false};
inline const Task kTaskRestartExplorer{"RestartExplorer", "-restartexplorer", false};
inline const Task kTaskStartVSSService{"StartVSSService", "-startvssservice", false};
inline const Task kTaskUninstallOldClient{"UninstallOldClient", "-uninstalloldclient", false};

// The brand's task folder (its DataFolderName); empty until InitTaskRoot.
extern std::string kTaskRoot;

// Sets TASK_ROOT from the brand, once during start-up after the brand is
// loaded and before any mode runs. Never fails.
void InitTaskRoot(const whitelabels::Whitelabel& brand);

// Starts the registered task at \<TASK_ROOT>\<Name>, whatever its Systemwide
// (used for Task_Maintain), and does not wait for it. Returns the connection's
// error as it comes (nothing logged); a missing task is logged as
// "Task not found: <path>" and another failure to get it as "Could not get
// task: <path> <error>", both returning the Task Scheduler's error
// (taskscheduler::IsNotFound tells the first); a failed start is logged as
// "Task <path> failed to start after <elapsed> with error: <error>" and
// returned. Panics when TASK_ROOT was never set.
[[nodiscard]] errors::Status Execute(const Task& task);

// The same for the task at \<TASK_ROOT>\ followed by NameWithUser(user):
// \<TASK_ROOT>\<Name> for a system-wide task, else \<TASK_ROOT>\<SID>\<Name>.
// A SID that NameWithUser refuses is returned as its error before connecting.
[[nodiscard]] errors::Status ExecuteForUser(const Task& task, const users::WindowsUser& user);

}  // namespace tasks
