// Bringing the task folders to the expected sets: the system folder, one
// folder per user, and the users of apps.txt.
#include <algorithm>
#include <optional>

#include "base/wintext/wintext.h"
#include "pkg/logger/logger.h"
#include "pkg/strings/quote/quote.h"
#include "pkg/winsid/winsid.h"
#include "platform/win32_error.h"
#include "platform/security.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/allusers.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "whitelabels/current.h"

namespace taskmanager {
namespace {

namespace ts = platform::taskscheduler;

// What one pass over a folder did.
struct Pass {
  int created = 0;  // tasks (re)created
  int changed = 0;  // tasks deleted or (re)created
};

// Why a task standing at an expected name is not the one its definition
// makes; nullopt when it is. The definition's principal is `principal` (the
// system's, or the user whose SID names the folder) and its action the
// updater at `executable` with `argument` and no working directory.
std::optional<std::string> WhyWrong(const ts::RegisteredTask& task, const ts::Principal& principal,
                                    const std::string& executable, const std::string& argument) {
  const auto& has = task.definition.principal;
  const bool system = principal.user_id == kSystemUserId;
  if (has.logon_type != principal.logon_type || has.run_level != principal.run_level ||
      (has.user_id == kSystemUserId) != system) {
    return fmt::format("Task {} has wrong LogonType/RunLevel. Recreate it", task.name);
  }
  if (has.user_id != principal.user_id || !has.group_id.empty()) {
    return fmt::format("Task {} runs as {} instead of {}. Recreate it", task.name,
                       quote::Quote(has.user_id.empty() ? has.group_id : has.user_id), principal.user_id);
  }
  const auto& action = task.definition.action;
  if (!action || !wintext::EqualFold(action->path, executable) || action->arguments != argument ||
      !action->working_directory.empty()) {
    return fmt::format("Task {} runs {} {} instead of the updater. Recreate it", task.name,
                       quote::Quote(action ? action->path : ""), quote::Quote(action ? action->arguments : ""));
  }
  return std::nullopt;
}

// Why an apps.txt user gets no tasks: a SID that is not well-formed or that
// names no user account of this machine (it would become a task folder);
// nullopt for a user that does.
std::optional<errors::Error> RefusedSid(const std::string& sid) {
  if (auto valid = winsid::Validate(sid); !valid) return valid.error();
  auto account = platform::security::LookupAccountSid(sid);
  if (!account) return account.error();
  if (account->use != platform::security::SidNameUse::User) {
    return errors::Error(fmt::format("{}\\{} is no user account", account->domain, account->name));
  }
  return std::nullopt;
}

// Records a failed deletion or creation on the pass's event.
using RecordFailure = void (*)(remotestats::Stats& event, const errors::Error& failure);

// Deletes, keeps and (re)creates in `folder` as the pass's rules say; each
// deletion or creation that fails is recorded on `event` (by `record`) where
// it failed, so that the event carries the call stack of that place. A task
// at an expected name that is not what its definition makes, and a folder at
// such a name, are deleted before the name is registered again.
[[gnu::noinline]] Pass Reconcile(const ts::TaskService& service, const std::string& folder,
                                 const ts::Principal& principal, const std::string& executable,
                                 std::map<std::string, TM::Expected> expected, remotestats::Stats& event,
                                 RecordFailure record) {
  Pass pass;
  const auto remove = [&](const ts::RegisteredTask& task, std::string_view done, std::string_view failed) {
    if (auto deleted = service.DeleteTask(task.path); deleted) {
      logger::Printf("{} {}", done, task.name);
      ++pass.changed;
    } else {
      logger::Printf("{} {} err {}", failed, task.name, deleted.error());
      record(event, deleted.error());
    }
  };
  // A task at the folder's own path is in the way of every task in it.
  if (auto blocking = service.GetTask(folder)) {
    if (auto deleted = service.DeleteTask(blocking->path); deleted) {
      logger::Printf("Deleted task {} in the way of the task folder", quote::Quote(blocking->path));
      ++pass.changed;
    } else {
      logger::Printf("Error deleting task {} in the way of the task folder err {}", quote::Quote(blocking->path),
                     deleted.error());
      record(event, deleted.error());
    }
  }
  if (auto listed = service.GetTasks(folder)) {
    for (const auto& task : *listed) {
      auto wanted = expected.find(task.name);
      if (wanted == expected.end()) {
        remove(task, "Deleted old task", "Error deleting old task");
      } else if (auto why = WhyWrong(task, principal, executable, wanted->second.argument)) {
        logger::Print(*why);
        remove(task, "Deleted wrong task", "Error deleting wrong task");
      } else {
        expected.erase(wanted);
      }
    }
  }  // a folder that cannot be listed (not made yet) gets the whole set
  if (auto folders = service.GetFolders(folder)) {
    for (const auto& name : *folders) {
      const bool in_the_way = std::any_of(expected.begin(), expected.end(), [&](const auto& wanted) {
        return wintext::EqualFold(wanted.first, name);
      });
      if (!in_the_way) continue;
      if (auto deleted = service.DeleteFolder(folder + "\\" + name); deleted) {
        logger::Printf("Deleted folder {} in the way of its task", quote::Quote(name));
        ++pass.changed;
      } else {
        logger::Printf("Error deleting folder {} in the way of its task err {}", quote::Quote(name), deleted.error());
        record(event, deleted.error());
      }
    }
  }
  for (const auto& [name, wanted] : expected) {
    if (auto created = wanted.create(); created) {
      logger::Printf("(Re)created task {}", name);
      ++pass.created;
      ++pass.changed;
    } else {
      logger::Printf("Error recreating {} err {}", name, created.error());
      record(event, created.error());
    }
  }
  return pass;
}

}  // namespace

// The recorders below are kept out of line and apart (noipa: neither inlined
// nor folded into one): the event's first frame is then the pass's own
// method, named after it, and the next the step that failed.
int TM::ensureAllSystemTasks(Creators expected) {
  auto event = env_.stats.Duration();
  const ts::Principal system{kSystemUserId, "", ts::kLogonServiceAccount, ts::kRunLevelHighest};
  auto pass = Reconcile(tm_, "\\" + root_, system, env_.executable, std::move(expected), event,
                        [](remotestats::Stats& pass_event, const errors::Error& failure) __attribute__((noipa)) {
                          (void)pass_event.CheckError(failure);
                        });
  event.Count(pass.changed);
  event.CommitIfError();
  return pass.created;
}

int TM::ensureAllUserTasks(Creators expected, const users::WindowsUser& user) {
  auto event = env_.stats.Duration();
  const ts::Principal own{user.sid, "", ts::kLogonInteractiveToken, ts::kRunLevelHighest};
  auto pass = Reconcile(tm_, NewTaskPath(user.sid), own, env_.executable, std::move(expected), event,
                        [](remotestats::Stats& pass_event, const errors::Error& failure) __attribute__((noipa)) {
                          (void)pass_event.CheckError(failure);
                        });
  event.Count(pass.changed);
  event.CommitIfError();
  return pass.created;
}

void TM::EnsureAllTasks(std::vector<users::WindowsUser> users) {
  int ensured =
      ensureAllSystemTasks({{tasks::kTaskMaintain.name, {tasks::kTaskMaintain.argument, [this] { return CreateMaintainTask(); }}}});

  if (auto apps = application::Load(whitelabels::CurrentConfig()); !apps) {
    if (!platform::IsNotExist(apps.error())) logger::Printf("Warning: Failed to load apps.txt: {}", apps.error());
  } else {
    for (const auto& app : *apps) {
      if (!app.user) continue;
      const auto& user = *app.user;
      auto known = [&](const users::WindowsUser& u) { return u.sid == user.sid; };
      if (std::any_of(users.begin(), users.end(), known)) continue;
      if (auto refused = RefusedSid(user.sid)) {
        logger::Printf("Skipping user from apps.txt: {} ({}): {}", quote::Quote(user.name), quote::Quote(user.sid),
                       *refused);
        continue;
      }
      logger::Printf("Adding user from apps.txt: {} ({})", quote::Quote(user.name), user.sid);
      users.push_back(user);
    }
  }

  for (const auto& user : users) {
    if (auto valid = winsid::Validate(user.sid); !valid) {
      // Its SID would name the folder whose tasks are deleted.
      logger::Printf("Skipping user {}: {}", quote::Quote(user.name), valid.error());
      continue;
    }
    const auto entry = [&](const tasks::Task& task, errors::Status (TM::*create)(const users::WindowsUser&)) {
      return std::pair{task.name, Expected{task.argument, [this, &user, create] { return (this->*create)(user); }}};
    };
    ensured += ensureAllUserTasks(
        {
            entry(tasks::kTaskStart, &TM::CreateStartTask),
            entry(tasks::kTaskStartToTray, &TM::CreateStartToTrayTask),
            entry(tasks::kTaskAutostart, &TM::CreateAutostartTask),
            entry(tasks::kTaskUpdate, &TM::CreateUpdateTask),
            entry(tasks::kTaskInstallShellext, &TM::CreateUpdateShellextTask),
            entry(tasks::kTaskRemoveShellext, &TM::CreateRemoveShellextTask),
            entry(tasks::kTaskRestartExplorer, &TM::CreateRestartExplorerTask),
            entry(tasks::kTaskStartVSSService, &TM::CreateStartVSSServiceTask),
            entry(tasks::kTaskUninstallOldClient, &TM::CreateUninstallOldClientTask),
        },
        user);
  }
  logger::Printf("Ensured {} tasks are up to date", ensured);
}

void TM::EnsureAllTasksForAllUsers() {
  std::vector<users::WindowsUser> users;
  if (auto all = reg::GetAllUsers(); all) {
    users = std::move(*all);
  } else {
    logger::Printf("Maintenance - Warning: Failed to get users from registry: {}", all.error());
  }
  EnsureAllTasks(std::move(users));
}

}  // namespace taskmanager
