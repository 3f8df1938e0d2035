// Bringing the task folders to the expected sets: the system folder, one
// folder per user, and the users of apps.txt.
#include <algorithm>
#include <optional>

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

// The principal a task of the folder must have: the system's, or a user's
// interactive token.
bool RightPrincipal(const ts::Principal& principal, bool system_folder) {
  if (system_folder) {
    return principal.logon_type == ts::kLogonServiceAccount && principal.run_level == ts::kRunLevelHighest &&
           principal.user_id == kSystemUserId;
  }
  return principal.logon_type == ts::kLogonInteractiveToken && principal.run_level == ts::kRunLevelHighest &&
         principal.user_id != kSystemUserId;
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
// it failed, so that the event carries the call stack of that place.
[[gnu::noinline]] Pass Reconcile(const ts::TaskService& service, const std::string& folder, bool system_folder,
                                 std::map<std::string, std::function<errors::Status()>> expected,
                                 remotestats::Stats& event, RecordFailure record) {
  Pass pass;
  if (auto listed = service.GetTasks(folder)) {
    for (const auto& task : *listed) {
      auto wanted = expected.find(task.name);
      if (wanted == expected.end()) {
        if (auto deleted = service.DeleteTask(task.path); deleted) {
          logger::Printf("Deleted old task {}", task.name);
          ++pass.changed;
        } else {
          logger::Printf("Error deleting old task {} err {}", task.name, deleted.error());
          record(event, deleted.error());
        }
      } else if (RightPrincipal(task.definition.principal, system_folder)) {
        expected.erase(wanted);
      } else {
        logger::Printf("Task {} has wrong LogonType/RunLevel. Recreate it", task.name);
      }
    }
  }  // a folder that cannot be listed (not made yet) gets the whole set
  for (const auto& [name, create] : expected) {
    if (auto created = create(); created) {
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
  auto pass = Reconcile(tm_, "\\" + root_, true, std::move(expected), event,
                        [](remotestats::Stats& pass_event, const errors::Error& failure) __attribute__((noipa)) {
                          (void)pass_event.CheckError(failure);
                        });
  event.Count(pass.changed);
  event.CommitIfError();
  return pass.created;
}

int TM::ensureAllUserTasks(Creators expected, const users::WindowsUser& user) {
  auto event = env_.stats.Duration();
  auto pass = Reconcile(tm_, NewTaskPath(user.sid), false, std::move(expected), event,
                        [](remotestats::Stats& pass_event, const errors::Error& failure) __attribute__((noipa)) {
                          (void)pass_event.CheckError(failure);
                        });
  event.Count(pass.changed);
  event.CommitIfError();
  return pass.created;
}

void TM::EnsureAllTasks(std::vector<users::WindowsUser> users) {
  int ensured = ensureAllSystemTasks({{tasks::kTaskMaintain.name, [this] { return CreateMaintainTask(); }}});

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
    ensured += ensureAllUserTasks(
        {
            {tasks::kTaskStart.name, [&] { return CreateStartTask(user); }},
            {tasks::kTaskStartToTray.name, [&] { return CreateStartToTrayTask(user); }},
            {tasks::kTaskAutostart.name, [&] { return CreateAutostartTask(user); }},
            {tasks::kTaskUpdate.name, [&] { return CreateUpdateTask(user); }},
            {tasks::kTaskInstallShellext.name, [&] { return CreateUpdateShellextTask(user); }},
            {tasks::kTaskRemoveShellext.name, [&] { return CreateRemoveShellextTask(user); }},
            {tasks::kTaskRestartExplorer.name, [&] { return CreateRestartExplorerTask(user); }},
            {tasks::kTaskStartVSSService.name, [&] { return CreateStartVSSServiceTask(user); }},
            {tasks::kTaskUninstallOldClient.name, [&] { return CreateUninstallOldClientTask(user); }},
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
