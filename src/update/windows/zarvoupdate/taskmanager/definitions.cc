// The task definitions: the base definition, the ten creators and the
// registration of a definition at its path.
#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "platform/security.h"
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"
#include "whitelabels/current.h"

namespace taskmanager {
namespace {

namespace ts = platform::taskscheduler;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Restart intervals of the tasks.
constexpr seconds kOneMinute{60};
constexpr seconds kTenMinutes{600};

}  // namespace

// Splits the time at midnight: the floor gives the calendar day, and what is left is the clock
// time, so 7 h 5 min 9 s past midnight ends the text as T07:05:09. Fractions of a second are
// dropped. No zone or offset is written, so the scheduler reads the text as the machine's local
// time; callers must pass local time, not UTC.
std::string LocalDateTimeText(LocalTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

// Zero becomes the empty text, which leaves the setting unset, rather than "PT0S"; 600 seconds
// become "PT600S".
std::string PeriodText(seconds period) { return period.count() == 0 ? "" : fmt::format("PT{}S", period.count()); }

std::string TM::NewTaskPath(const std::string& name) const { return fmt::format("\\{}\\{}", root_, name); }

// The common base of the tasks: no triggers, no restarts, startable on demand. Creators get their
// own copy and override the settings in which their task differs, so a change here reaches every
// task whose creator does not set that field again.
ts::TaskDefinition TM::NewExecTaskDefinition(const users::WindowsUser& user, const std::string& argument) const {
  ts::TaskDefinition definition;
  const std::string legal_entity = whitelabels::CurrentConfig().LegalEntity();
  definition.registration_info = {legal_entity, legal_entity, legal_entity, LocalDateTimeText(env_.now())};
  // SYSTEM has no interactive logon, so its task runs as a service account. Other users' tasks use
  // the token of their logged-on session: no password is stored, but the task can run only while
  // that user is logged on.
  if (user.sid == platform::security::kSidLocalSystem) {
    definition.principal = {kSystemUserId, "", ts::kLogonServiceAccount, ts::kRunLevelHighest};
  } else {
    definition.principal = {user.sid, "", ts::kLogonInteractiveToken, ts::kRunLevelHighest};
  }

  auto& settings = definition.settings;
  settings.compatibility = 2;
  settings.priority = 7;
  settings.execution_time_limit = "PT72H";
  settings.hidden = false;
  settings.idle = {.idle_duration = "PT10M", .wait_timeout = "PT1H", .stop_on_idle_end = true,
                   .restart_on_idle = false};
  settings.restart_count = 0;
  settings.restart_interval = "";
  // A start requested while an instance is still running waits for it to end instead of being
  // dropped or run alongside.
  settings.multiple_instances = ts::kInstancesQueue;
  settings.enabled = true;
  settings.allow_demand_start = true;
  settings.allow_hard_terminate = true;
  settings.disallow_start_if_on_batteries = false;
  settings.stop_if_going_on_batteries = false;
  settings.wake_to_run = false;
  settings.run_only_if_idle = false;
  settings.run_only_if_network_available = false;
  settings.start_when_available = false;

  definition.action = ts::ExecAction{ExecutablePath(), argument, ""};
  return definition;
}

// The delay is asked for anew on each call, so triggers of one task need not share it.
void TM::addDailyTrigger(ts::TaskDefinition& definition, LocalTime start) {
  definition.triggers.push_back(ts::Trigger{.type = ts::TriggerType::Daily,
                                            .enabled = true,
                                            .start_boundary = LocalDateTimeText(start),
                                            .days_interval = 1,
                                            .random_delay = PeriodText(RandomDelay())});
}

// A failure to build the name returns before anything is logged or registered; a failed
// registration is both logged and returned.
errors::Status TM::createTask(const tasks::Task& task, const users::WindowsUser& user,
                              const ts::TaskDefinition& definition) {
  ZARVO_ASSIGN_OR_RETURN(auto name, task.NameWithUser(user));
  const std::string path = NewTaskPath(name);
  logger::Printf("Creating task {}", path);
  auto registered = tm_.RegisterTask(path, definition);
  if (!registered) {
    logger::Printf("Error creating task: {}", registered.error());
    return errors::Fail(registered.error());
  }
  return {};
}

errors::Status TM::CreateMaintainTask() {
  const users::WindowsUser system{.name = "SYSTEM", .domain = "NT AUTHORITY", .sid = platform::security::kSidLocalSystem};
  auto definition = NewExecTaskDefinition(system, tasks::kTaskMaintain.argument);
  definition.settings.restart_interval = PeriodText(kTenMinutes);
  definition.settings.restart_count = 3;
  // This only prevents a start on batteries. The base leaves stop_if_going_on_batteries false, so
  // a run begun on mains power continues when the plug is pulled.
  definition.settings.disallow_start_if_on_batteries = true;
  definition.settings.run_only_if_network_available = true;
  definition.settings.start_when_available = true;

  definition.triggers.push_back(ts::Trigger{.type = ts::TriggerType::Boot, .enabled = true});
  // Four daily triggers six hours apart make the task run around the clock. With a draw of 10 at
  // 09:00 they start at 09:25, 15:25, 21:25 and 03:25; the last start boundary carries the next
  // day's date, because the hours are added to the full time.
  const LocalTime first = env_.now() + minutes(15 + env_.draw());
  for (int i = 0; i < 4; ++i) addDailyTrigger(definition, first + hours(6 * i));
  return createTask(tasks::kTaskMaintain, system, definition);
}

// With an empty trigger list the task runs only when something starts it, which relies on
// allow_demand_start from the base definition. Count and interval belong together: pass zero for
// both to have no restarts, as the zero interval then becomes the empty text.
errors::Status TM::createUserTask(const tasks::Task& task, const users::WindowsUser& user, int restart_count,
                                  seconds restart_interval, std::vector<ts::Trigger> triggers) {
  auto definition = NewExecTaskDefinition(user, task.argument);
  definition.settings.restart_count = restart_count;
  definition.settings.restart_interval = PeriodText(restart_interval);
  definition.triggers = std::move(triggers);
  return createTask(task, user, definition);
}

errors::Status TM::CreateUpdateTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskUpdate, user, 3, kOneMinute);
}

errors::Status TM::CreateStartTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskStart, user, 2, kOneMinute);
}

errors::Status TM::CreateStartToTrayTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskStartToTray, user, 3, kTenMinutes);
}

errors::Status TM::CreateAutostartTask(const users::WindowsUser& user) {
  // The trigger is tied to the user's SID; without it, a logon of any user would fire this task.
  // The start comes 60 seconds after the logon.
  ts::Trigger logon{.type = ts::TriggerType::Logon, .enabled = true, .delay = PeriodText(kOneMinute),
                    .user_id = user.sid};
  return createUserTask(tasks::kTaskAutostart, user, 3, kOneMinute, {logon});
}

// No triggers and no restarts: a failed run is not repeated until the task is started again.
errors::Status TM::CreateUpdateShellextTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskInstallShellext, user, 0, seconds(0));
}

errors::Status TM::CreateRemoveShellextTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskRemoveShellext, user, 0, seconds(0));
}

errors::Status TM::CreateRestartExplorerTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskRestartExplorer, user, 0, seconds(0));
}

errors::Status TM::CreateStartVSSServiceTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskStartVSSService, user, 0, seconds(0));
}

errors::Status TM::CreateUninstallOldClientTask(const users::WindowsUser& user) {
  return createUserTask(tasks::kTaskUninstallOldClient, user, 0, seconds(0));
}

}  // namespace taskmanager
