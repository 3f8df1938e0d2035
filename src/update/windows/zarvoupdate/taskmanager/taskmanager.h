// The manager of the updater's scheduled tasks: it keeps the system task
// \<TASK_ROOT>\Maintain and the nine per-user tasks \<TASK_ROOT>\<SID>\<Name>
// of the task table registered, deletes what does not belong in those
// folders, leaves tasks with the right principal and action alone and
// (re)creates missing or wrong ones. The uninstallation deletes the whole
// task folder.
//
// Every task runs the updater's own absolute path (executable::UpdateExe)
// with the task's switch as its only argument. Periods are ISO 8601 texts
// (those the manager sets in seconds alone: "PT600S"; an unset one empty),
// start boundaries local date and time "YYYY-MM-DDTHH:MM:SS".
//
// A connection binds the thread that opened it until it is closed; the
// manager runs on that thread, one folder and one task after the other.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/report/remotestats/remotestats.h"
#include "platform/taskscheduler.h"
#include "update/windows/zarvoupdate/tasks/tasks.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"

namespace taskmanager {

// The user id of the system task's principal, compared case-sensitively.
inline constexpr const char* kSystemUserId = "SYSTEM";

// Local wall-clock time, without a zone.
using LocalTime = std::chrono::local_seconds;

// What the definitions are built from beside the brand. The updater's own
// (DefaultEnvironment) is replaced in tests.
struct Environment {
  std::string executable;           // the program every task runs (Windows path)
  remotestats::Stats stats;         // the template of each pass's remote event
  std::function<LocalTime()> now;   // the local time of building a definition
  std::function<int()> draw;        // a pseudo-random whole number from 0 to 9
};

// The updater's path (executable::UpdateExe, panics as it does), the
// process-wide event template (client::StatsTemplate), the machine's local
// time and a uniform draw.
[[nodiscard]] Environment DefaultEnvironment();

// "YYYY-MM-DDTHH:MM:SS" of a local time. Never fails.
[[nodiscard]] std::string LocalDateTimeText(LocalTime time);
// "PT<n>S"; empty text for zero (not set). Never fails.
[[nodiscard]] std::string PeriodText(std::chrono::seconds period);

class TM {
 public:
  // A manager over an open connection, on the task folder `root`.
  TM(platform::taskscheduler::TaskService tm, std::string root, Environment env);

  // Closes the connection; later calls on the manager fail with the
  // connection's kHresultInvalidHandle (logged per task, as any failure).
  void Close();

  // Ensures the system task and the tasks of `users`, then of the users
  // recorded in apps.txt whose SID is not in `users` yet, is well-formed and
  // names a user account of this machine (others are logged and skipped).
  // Logs "Ensured <n> tasks are up to date" with the number of (re)created
  // tasks. Every failure is logged, sent on the pass's remote event and
  // skipped; nothing is returned.
  void EnsureAllTasks(std::vector<users::WindowsUser> users);
  // EnsureAllTasks for reg::GetAllUsers; when that fails, logged as
  // "Maintenance - Warning: Failed to get users from registry: <error>", for
  // no users (apps.txt's are still handled).
  void EnsureAllTasksForAllUsers();

  // The creators: build the task's definition and register it at its path,
  // replacing a task there and creating missing folders. Each returns the
  // registration's error (logged "Error creating task: <error>"); a per-user
  // task of a user whose SID is not well-formed fails with
  // tasks::Task::NameWithUser's error before anything is registered.
  [[nodiscard]] errors::Status CreateMaintainTask();
  [[nodiscard]] errors::Status CreateUpdateTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateStartTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateStartToTrayTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateAutostartTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateUpdateShellextTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateRemoveShellextTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateRestartExplorerTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateStartVSSServiceTask(const users::WindowsUser& user);
  [[nodiscard]] errors::Status CreateUninstallOldClientTask(const users::WindowsUser& user);

  // Deletes \<root> with all its tasks and subfolders; the Task Scheduler's
  // error as it comes (a missing folder: kHresultFileNotFound).
  [[nodiscard]] errors::Status DeleteAllTasks();

  // The program of every action. Never fails.
  [[nodiscard]] const std::string& ExecutablePath() const { return env_.executable; }
  // The random delay of a daily trigger: 10 seconds. Never fails.
  [[nodiscard]] static std::chrono::seconds RandomDelay() { return std::chrono::seconds(10); }
  // "\<root>\<name>". Never fails.
  [[nodiscard]] std::string NewTaskPath(const std::string& name) const;

  // The base definition for `user` (the system principal for the SYSTEM
  // record, SID S-1-5-18; else the user's SID with an interactive token)
  // running ExecutablePath with `argument`. Never fails.
  [[nodiscard]] platform::taskscheduler::TaskDefinition NewExecTaskDefinition(const users::WindowsUser& user,
                                                                             const std::string& argument) const;

  // A task a pass expects in its folder: the switch its action passes and
  // the creator that registers it.
  struct Expected {
    std::string argument;
    std::function<errors::Status()> create;
  };

 private:
  using Creators = std::map<std::string, Expected>;

  // One pass over a folder: deletes foreign tasks, keeps right ones and
  // (re)creates the rest; returns the number (re)created. A task is right
  // when its principal is the definition's (logon type, run level, and the
  // user: "SYSTEM" in the system folder, the folder's SID in a user's) and its
  // action runs ExecutablePath (letter case aside) with the task's switch and
  // no working directory. A wrong task, and a folder at an expected name, are
  // deleted first, each with a log line, and so is a task standing at the
  // folder's own path. Its remote event is sent only when a deletion or
  // creation failed.
  int ensureAllSystemTasks(Creators expected);
  int ensureAllUserTasks(Creators expected, const users::WindowsUser& user);

  static void addDailyTrigger(platform::taskscheduler::TaskDefinition& definition, LocalTime start);
  [[nodiscard]] errors::Status createTask(const tasks::Task& task, const users::WindowsUser& user,
                                          const platform::taskscheduler::TaskDefinition& definition);
  // The base definition for `user` with the task's switch, these restart
  // settings and triggers, registered by createTask.
  [[nodiscard]] errors::Status createUserTask(const tasks::Task& task, const users::WindowsUser& user,
                                              int restart_count, std::chrono::seconds restart_interval,
                                              std::vector<platform::taskscheduler::Trigger> triggers = {});

  platform::taskscheduler::TaskService tm_;
  std::string root_;
  Environment env_;
};

// Connects to the local Task Scheduler as the calling process and returns a
// manager on the brand's folder (tasks::kTaskRoot, panics when unset) with
// DefaultEnvironment. The connection's error as it comes.
[[nodiscard]] errors::Result<TM> NewTaskService();

// Connect, TM::EnsureAllTasks, close. Only the connection's error is returned.
[[nodiscard]] errors::Status EnsureAllTasks(std::vector<users::WindowsUser> users);
// The same with `env` in place of DefaultEnvironment.
[[nodiscard]] errors::Status EnsureAllTasks(const Environment& env, std::vector<users::WindowsUser> users);
// Connect, TM::EnsureAllTasksForAllUsers, close. Only the connection's error.
[[nodiscard]] errors::Status EnsureAllTasksForAllUsers();
// Connect, TM::DeleteAllTasks, close: the connection's or the deletion's error.
[[nodiscard]] errors::Status DeleteAllTasks();

}  // namespace taskmanager
