// The task manager on a scratch simulated machine: alice (an administrator at
// the console), bob and carol (standard users). The manager runs in this
// process as SYSTEM unless a test says otherwise; what it registered is read
// back from the machine's Task Scheduler.
#include "update/windows/zarvoupdate/taskmanager/taskmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/http_sink/http_sink.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/network/httputil/client.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/application/application.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "whitelabels/current.h"

namespace taskmanager {
namespace {

namespace ts = platform::taskscheduler;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;

// Handed to the manager as Environment::executable and compared with the registered actions, so
// both sides use this one text.
constexpr const char* kUpdater = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

// The nine per-user tasks: switch, restart count and interval.
struct UserTaskRow {
  const char* name;
  const char* argument;
  int restart_count;
  const char* restart_interval;
};
// A switch does not follow from its task's name: StartToTray passes -launch and UpdateShellext
// passes -ensure-shellext. Rows without restarts pair a count of 0 with an empty interval, the
// text PeriodText gives for zero seconds.
constexpr UserTaskRow kUserTasks[] = {
    {"Autostart", "-autostart", 3, "PT60S"},
    {"RemoveShellext", "-remove-shellext", 0, ""},
    {"RestartExplorer", "-restartexplorer", 0, ""},
    {"Start", "-start", 2, "PT60S"},
    {"StartToTray", "-launch", 3, "PT600S"},
    {"StartVSSService", "-startvssservice", 0, ""},
    {"UninstallOldClient", "-uninstalloldclient", 0, ""},
    {"Update", "-update", 3, "PT60S"},
    {"UpdateShellext", "-ensure-shellext", 0, ""},
};

// The manager under test connects with the identity last set by RunAs, while the helpers plant and
// read tasks through ConnectAsOperator. A test can therefore switch to a user with few rights and
// still inspect what the run left behind.
class TaskManagerTest : public ::testing::Test {
 protected:
  // Task folders are named by SID, so each account's SID is looked up on the machine just built
  // and kept under the user's name for the tests.
  TaskManagerTest() : machine_({.users = {"alice", "bob", "carol"}}) {
    auto info = platform::machine::Load(machine_.Root());
    for (const char* name : {"alice", "bob", "carol"}) {
      users_[name] = {.name = name, .domain = "DESKTOP-SIM", .sid = info->FindAccountByName(name)->sid};
    }
    machine_.RunAs(platform::machine::kSystemSid, false);
  }

  // Use it with the three names set up above. operator[] would add a blank record for another
  // name, and its empty SID would make Folder read the brand folder instead of a user's.
  const users::WindowsUser& User(const std::string& name) { return users_[name]; }

  // A manager connected as the process's identity, on the brand's folder,
  // whose clock stands at 2026-03-01 10:00:00 and whose draws are `draw`.
  // Events go to `event_server` (an address nothing listens on by default).
  TM Manager(int draw = 0, const std::string& event_server = "http://127.0.0.1:1") {
    // The connection is opened at each call, so a RunAs meant for this manager has to come before
    // it.
    auto service = ts::Connect();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(service) << service.error().Message();
    remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", event_server};
    Environment env{kUpdater, remotestats::Stats::New(values, httputil::NewHttpClient()),
                    [] { return LocalTime(std::chrono::local_days(std::chrono::year(2026) / 3 / 1) + hours(10)); },
                    [draw] { return draw; }};
    return TM(std::move(*service), root_, std::move(env));
  }

  // The tasks directly in \<root>\<folder> by name (none when it is missing).
  std::map<std::string, ts::RegisteredTask> Folder(const std::string& folder = "") const {
    auto service = ts::ConnectAsOperator(machine_.Root());
    std::map<std::string, ts::RegisteredTask> tasks;
    // An empty name stands for the brand folder itself, a SID for that user's folder. The listing
    // holds tasks and no subfolders, so user folders do not add to the size of Folder().
    auto listed = service->GetTasks(folder.empty() ? "\\" + root_ : "\\" + root_ + "\\" + folder);
    // Whatever made the listing fail, the result is an empty map, so empty() does not tell a
    // missing folder from one without tasks.
    if (!listed) return tasks;
    for (auto& task : *listed) tasks[task.name] = std::move(task);
    return tasks;
  }

  // Registers a task by hand, as someone else than the manager.
  void Register(const std::string& path, const std::string& user_id, int logon_type, int run_level = 1) const {
    // The action is not the updater's, so WhyWrong would reject such a task even with the right
    // principal. Its principal check comes first, though, and decides which message is logged. A
    // task that is meant to be kept has to go through Plant with the updater's path.
    Plant(path, Definition(user_id, logon_type, run_level, "C:\\elsewhere.exe", "-x"));
  }
  // The path is relative to the brand folder. Registering replaces a task already there and makes
  // missing folders on the way, which is how the tests below turn a task's name into a folder. A
  // failed ASSERT leaves this helper, not the calling test.
  void Plant(const std::string& path, const ts::TaskDefinition& definition) const {
    auto service = ts::ConnectAsOperator(machine_.Root());
    auto registered = service->RegisterTask("\\" + root_ + "\\" + path, definition);
    ASSERT_TRUE(registered) << registered.error().Message();
  }
  // The group id and the working directory stay empty, since WhyWrong rejects a task that has
  // either. Settings and triggers keep their defaults until the caller changes them.
  static ts::TaskDefinition Definition(const std::string& user_id, int logon_type, int run_level,
                                       const std::string& program, const std::string& arguments) {
    ts::TaskDefinition definition;
    definition.principal = {user_id, "", logon_type, run_level};
    definition.action = ts::ExecAction{program, arguments, ""};
    return definition;
  }

  // EnsureAllTasks loads the list through the same CurrentConfig, so these users are considered
  // after the ones passed to it as an argument.
  void SaveApps(const std::vector<users::WindowsUser>& list) const {
    std::vector<application::UIApplication> apps;
    for (const auto& user : list) apps.push_back({.user = std::make_shared<users::WindowsUser>(user)});
    ASSERT_TRUE(files::MkdirAll(whitelabels::CurrentConfig().ProgramDataPath()));
    ASSERT_TRUE(application::SaveAll(whitelabels::CurrentConfig(), apps));
  }

  // Compares whole lines, so the expected text must run to the end of the line. Tests use
  // log.Contains where the tail, such as an error text, is left open.
  static std::size_t CountLines(const logger::Capture& log, const std::string& line) {
    auto lines = log.Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  testing_support::ScratchMachine machine_;
  std::map<std::string, users::WindowsUser> users_;
  // The manager and the helpers share this name, so what a test plants or reads back lies in the
  // folder the manager works on.
  std::string root_ = whitelabels::CurrentConfig().DataFolderName();
};

TEST_F(TaskManagerTest, FirstRunCreatesTheSystemTaskAndNineTasksPerUserThenASecondRunChangesNothing) {
  {
    logger::Capture log;
    Manager().EnsureAllTasks({User("alice"), User("bob")});
    // 1 system task plus 2 users with 9 tasks each makes 19.
    EXPECT_EQ(log.Lines().back(), "Ensured 19 tasks are up to date");
    EXPECT_EQ(CountLines(log, "Creating task \\" + root_ + "\\Maintain"), 1U);
    EXPECT_EQ(CountLines(log, "(Re)created task Maintain"), 1U);
    EXPECT_EQ(CountLines(log, fmt::format("Creating task \\{}\\{}\\Autostart", root_, User("bob").sid)), 1U);
  }
  auto system = Folder();
  ASSERT_EQ(system.size(), 1U);
  ASSERT_TRUE(system.contains("Maintain"));
  for (const char* name : {"alice", "bob"}) {
    auto mine = Folder(User(name).sid);
    ASSERT_EQ(mine.size(), std::size(kUserTasks)) << name;
    for (const auto& row : kUserTasks) {
      SCOPED_TRACE(fmt::format("{} {}", name, row.name));
      // Asserted before the lookup below, because operator[] would add a blank task for a missing
      // name and the checks would then fail on its empty fields.
      ASSERT_TRUE(mine.contains(row.name));
      const auto& d = mine[row.name].definition;
      EXPECT_EQ(d.principal.user_id, User(name).sid);
      EXPECT_EQ(d.principal.logon_type, ts::kLogonInteractiveToken);
      EXPECT_EQ(d.principal.run_level, ts::kRunLevelHighest);
      ASSERT_TRUE(d.action);
      EXPECT_EQ(d.action->path, kUpdater);
      EXPECT_EQ(d.action->arguments, row.argument);
      EXPECT_EQ(d.action->working_directory, "");
      EXPECT_EQ(d.settings.restart_count, row.restart_count);
      EXPECT_EQ(d.settings.restart_interval, row.restart_interval);
      // Autostart is the one user task with a trigger. A logon trigger without a user id fires
      // when anybody logs on, so it has to name the owner of the folder.
      if (std::string(row.name) == "Autostart") {
        ASSERT_EQ(d.triggers.size(), 1U);
        EXPECT_EQ(d.triggers[0].type, ts::TriggerType::Logon);
        EXPECT_TRUE(d.triggers[0].enabled);
        EXPECT_EQ(d.triggers[0].user_id, User(name).sid);
        EXPECT_EQ(d.triggers[0].delay, "PT60S");
      } else {
        // Without a trigger, these tasks wait to be started on demand.
        EXPECT_TRUE(d.triggers.empty());
      }
      EXPECT_FALSE(d.settings.disallow_start_if_on_batteries);
      EXPECT_FALSE(d.settings.run_only_if_network_available);
      EXPECT_FALSE(d.settings.start_when_available);
    }
  }
  EXPECT_TRUE(Folder(User("carol").sid).empty()) << "not in the list";

  logger::Capture again;
  Manager().EnsureAllTasks({User("alice"), User("bob")});
  // Comparing the complete log proves more than the count: no task was found wrong, deleted or
  // created. Each listed task took its entry out of the expected set, so no creator ran, and a
  // missing apps.txt is not logged either.
  EXPECT_EQ(again.Lines(), std::vector<std::string>{"Ensured 0 tasks are up to date"});
}

TEST_F(TaskManagerTest, EveryTaskGetsTheBaseSettingsAndTheBrandsRegistrationInfo) {
  auto manager = Manager();
  // The creators are called directly, without a pass before them, so registration itself has to
  // make the brand folder and bob's folder.
  ASSERT_TRUE(manager.CreateUpdateTask(User("bob")));
  ASSERT_TRUE(manager.CreateMaintainTask());
  const std::string legal = whitelabels::CurrentConfig().LegalEntity();
  // One user task and the system task stand for the two kinds of principal; both must carry the
  // same base settings. The braces copy the tasks, which therefore outlive the temporary maps they
  // are read from.
  for (const auto& task : {Folder(User("bob").sid)["Update"], Folder()["Maintain"]}) {
    SCOPED_TRACE(task.path);
    const auto& d = task.definition;
    EXPECT_EQ(d.registration_info.author, legal);
    EXPECT_EQ(d.registration_info.description, legal);
    EXPECT_EQ(d.registration_info.source, legal);
    // The manager's fixed clock, 10:00:00 on 1 March, written as local time without a zone suffix.
    EXPECT_EQ(d.registration_info.date, "2026-03-01T10:00:00");
    const auto& s = d.settings;
    EXPECT_EQ(s.compatibility, 2);
    EXPECT_EQ(s.priority, 7);
    // Periods are compared as text, not as durations: PT600S and PT10M last equally long but would
    // not match. The values here are not in the seconds form that PeriodText produces.
    EXPECT_EQ(s.execution_time_limit, "PT72H");
    EXPECT_FALSE(s.hidden);
    EXPECT_EQ(s.idle.idle_duration, "PT10M");
    EXPECT_EQ(s.idle.wait_timeout, "PT1H");
    EXPECT_TRUE(s.idle.stop_on_idle_end);
    EXPECT_FALSE(s.idle.restart_on_idle);
    EXPECT_EQ(s.multiple_instances, ts::kInstancesQueue);
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.allow_demand_start);
    EXPECT_TRUE(s.allow_hard_terminate);
    EXPECT_FALSE(s.stop_if_going_on_batteries) << "Windows' default is true";
    EXPECT_FALSE(s.wake_to_run);
    EXPECT_FALSE(s.run_only_if_idle);
  }
  // Copied, because the map that Folder returns is gone at the end of this statement and a
  // reference into it would dangle.
  const auto maintain = Folder()["Maintain"].definition;
  EXPECT_EQ(maintain.principal.user_id, "SYSTEM");
  EXPECT_EQ(maintain.principal.logon_type, ts::kLogonServiceAccount);
  EXPECT_EQ(maintain.principal.run_level, ts::kRunLevelHighest);
  EXPECT_EQ(maintain.action->path, kUpdater);
  EXPECT_EQ(maintain.action->arguments, "-maintain");
  EXPECT_EQ(maintain.settings.restart_count, 3);
  EXPECT_EQ(maintain.settings.restart_interval, "PT600S");
  // These three conditions are set for Maintain and stay off for the user tasks. With
  // start_when_available, a daily start missed while the machine was off is caught up later.
  EXPECT_TRUE(maintain.settings.disallow_start_if_on_batteries);
  EXPECT_TRUE(maintain.settings.run_only_if_network_available);
  EXPECT_TRUE(maintain.settings.start_when_available);
  EXPECT_FALSE(Folder(User("bob").sid)["Update"].definition.settings.disallow_start_if_on_batteries)
      << "Windows' default is true";
}

TEST_F(TaskManagerTest, MaintainRunsAtBootAndFourTimesADaySixHoursApartFrom15To24MinutesAfterItsCreation) {
  struct Case {
    int draw;
    std::vector<std::string> starts;
  };
  // The first daily start is the clock plus 15 minutes plus the draw: 10:00 gives 10:15 for a draw
  // of 0 and 10:24 for 9. Adding six hours three times gives the rest, and the last one crosses
  // midnight into 2 March.
  const Case cases[] = {
      {0, {"2026-03-01T10:15:00", "2026-03-01T16:15:00", "2026-03-01T22:15:00", "2026-03-02T04:15:00"}},
      {9, {"2026-03-01T10:24:00", "2026-03-01T16:24:00", "2026-03-01T22:24:00", "2026-03-02T04:24:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draw);
    // The second case registers over the task of the first, so the triggers read back belong to
    // the current draw.
    ASSERT_TRUE(Manager(c.draw).CreateMaintainTask());
    const auto triggers = Folder()["Maintain"].definition.triggers;
    // One boot trigger, then the four daily ones; the loop below therefore reads from index 1.
    ASSERT_EQ(triggers.size(), 5U);
    EXPECT_EQ(triggers[0].type, ts::TriggerType::Boot);
    EXPECT_TRUE(triggers[0].enabled);
    EXPECT_EQ(triggers[0].delay, "");
    EXPECT_EQ(triggers[0].start_boundary, "");
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& daily = triggers[i + 1];
      EXPECT_EQ(daily.type, ts::TriggerType::Daily);
      EXPECT_TRUE(daily.enabled);
      EXPECT_EQ(daily.start_boundary, c.starts[i]);
      EXPECT_EQ(daily.days_interval, 1);
      EXPECT_EQ(daily.random_delay, "PT10S");
      EXPECT_EQ(daily.end_boundary, "");
      EXPECT_EQ(daily.execution_time_limit, "");
      // The six-hour spacing comes from four separate triggers, each firing once a day, and not
      // from a repetition within one trigger.
      EXPECT_EQ(daily.repetition_interval, "");
    }
  }
}

// Both functions depend on their argument alone, so no scratch machine is needed. Zero seconds
// must give an empty text, which stands for a period that is not set, and not "PT0S".
TEST(TaskManagerTexts, PeriodsInSecondsAndLocalBoundariesWithoutZone) {
  EXPECT_EQ(PeriodText(std::chrono::seconds(600)), "PT600S");
  EXPECT_EQ(PeriodText(std::chrono::seconds(0)), "");
  const LocalTime new_year_eve = std::chrono::local_days(std::chrono::year(2026) / 12 / 31) + hours(23) + minutes(59);
  EXPECT_EQ(LocalDateTimeText(new_year_eve), "2026-12-31T23:59:00");
  // 23:59:00 plus 15 minutes and 7 seconds is 00:14:07, so the carry runs through hour, day and
  // month into the year.
  EXPECT_EQ(LocalDateTimeText(new_year_eve + minutes(15) + std::chrono::seconds(7)), "2027-01-01T00:14:07");
}

TEST_F(TaskManagerTest, WrongPrincipalsAreRecreatedForeignTasksDeletedAndOtherChangesKept) {
  Manager().EnsureAllTasks({User("alice")});
  const std::string alice = User("alice").sid;
  Register("Maintain", alice, ts::kLogonInteractiveToken);           // the system task as a user
  Register(alice + "\\Start", "SYSTEM", ts::kLogonServiceAccount);    // a user's task as SYSTEM
  // Logon type and run level are those of a user's task. What rejects it is the comparison of
  // whether each side is SYSTEM, which shares its message with the other two.
  Register(alice + "\\Update", "SYSTEM", ts::kLogonInteractiveToken);  // SYSTEM with a user's logon type
  // Here the run level alone differs from the expected principal.
  Register(alice + "\\Autostart", alice, ts::kLogonInteractiveToken, ts::kRunLevelLua);
  // Right principal and action, other settings and triggers.
  auto changed = Definition(alice, ts::kLogonInteractiveToken, ts::kRunLevelHighest, kUpdater, "-launch");
  // WhyWrong looks at the principal and the action but at no setting or trigger, so these two
  // changes must survive the run.
  changed.settings.hidden = true;
  changed.triggers.push_back(ts::Trigger{.type = ts::TriggerType::Boot});
  Plant(alice + "\\StartToTray", changed);
  // Nothing is wrong with the principal; the task goes because its name is not in the expected
  // set. The same holds for Old in alice's folder.
  Register("Extra", "SYSTEM", ts::kLogonServiceAccount);
  Register(alice + "\\Old", alice, ts::kLogonInteractiveToken);
  const std::string stranger = "S-1-5-21-9-9-9-1001";
  // Passes run for the system folder and for the users given, so this folder is not visited and
  // its task must still be there at the end.
  Register(stranger + "\\Start", alice, ts::kLogonInteractiveToken);  // a user no longer listed

  logger::Capture log;
  Manager().EnsureAllTasks({User("alice")});

  for (const char* name : {"Maintain", "Start", "Update", "Autostart"}) {
    EXPECT_EQ(CountLines(log, fmt::format("Task {} has wrong LogonType/RunLevel. Recreate it", name)), 1U) << name;
    EXPECT_EQ(CountLines(log, fmt::format("(Re)created task {}", name)), 1U) << name;
  }
  EXPECT_EQ(CountLines(log, "Deleted old task Extra"), 1U);
  EXPECT_EQ(CountLines(log, "Deleted old task Old"), 1U);
  // Maintain, Start, Update and Autostart are the 4. Removing Extra and Old raises the pass's
  // changed count, which goes to the remote event, and not the created count logged here.
  EXPECT_EQ(log.Lines().back(), "Ensured 4 tasks are up to date") << "deletions are not counted";

  EXPECT_EQ(Folder()["Maintain"].definition.principal.user_id, "SYSTEM");
  EXPECT_EQ(Folder()["Maintain"].definition.principal.logon_type, ts::kLogonServiceAccount);
  auto mine = Folder(alice);
  EXPECT_EQ(mine.size(), std::size(kUserTasks));
  for (const char* name : {"Start", "Update", "Autostart"}) {
    EXPECT_EQ(mine[name].definition.principal.user_id, alice) << name;
    EXPECT_EQ(mine[name].definition.principal.logon_type, ts::kLogonInteractiveToken) << name;
    EXPECT_EQ(mine[name].definition.principal.run_level, ts::kRunLevelHighest) << name;
  }
  EXPECT_TRUE(mine["StartToTray"].definition.settings.hidden);
  // The planted boot trigger is still there. A StartToTray made by its creator would have no
  // trigger, so this shows that the task was left alone.
  EXPECT_EQ(mine["StartToTray"].definition.triggers.size(), 1U);
  EXPECT_EQ(Folder().size(), 1U);
  EXPECT_EQ(Folder(stranger).size(), 1U);
}

// What mallory, a standard user, left at the names of the updater's tasks
// (she can no longer, but a scheduler that let her did): one run as SYSTEM
// or as an elevated administrator deletes it, says why, and registers the
// task again from its definition, as SYSTEM's.
TEST_F(TaskManagerTest, WhatStandsAtATasksNameIsReplacedByOneSystemOrElevatedRun) {
  auto mallory = platform::security::AddAccount(machine_.Root(), "mallory", false);
  ASSERT_TRUE(mallory) << mallory.error().Message();
  const std::string alice = User("alice").sid;
  const std::string hers = "C:\\Users\\Public\\m.exe";
  // Adds a boot trigger to a copy of the definition. Triggers play no part in the verdict, so each
  // case is still decided by its principal or action.
  const auto boot = [&](ts::TaskDefinition definition) {
    definition.triggers.push_back(ts::Trigger{.type = ts::TriggerType::Boot});
    return definition;
  };
  // This definition and the next are not registered; they hold the principals that the run must
  // leave behind.
  const auto as_system = Definition("SYSTEM", ts::kLogonServiceAccount, 1, kUpdater, "-maintain");
  const auto for_alice = Definition(alice, ts::kLogonInteractiveToken, 1, kUpdater, "-start");
  struct Case {
    std::string name;
    bool elevated;  // the run: elevated alice, else SYSTEM
    std::function<void()> plant;
    std::string logged;
  };
  // The logged text follows the order of WhyWrong's checks. Mallory's Maintain has SYSTEM's logon
  // type, yet fails the SYSTEM comparison and gets the LogonType message. Her Start in alice's
  // folder passes that check, as neither side is SYSTEM, and is caught by the user id. Quote
  // doubles the backslashes of a path and the C++ literal doubles them again, hence four for one
  // separator.
  const std::vector<Case> cases{
      {"Maintain as mallory running her program at boot", false,
       [&] { Plant("Maintain", boot(Definition(mallory->sid, ts::kLogonServiceAccount, 1, hers, ""))); },
       "Task Maintain has wrong LogonType/RunLevel. Recreate it"},
      {"Maintain as SYSTEM running her program", true,
       [&] { Plant("Maintain", boot(Definition("SYSTEM", ts::kLogonServiceAccount, 1, hers, "-maintain"))); },
       "Task Maintain runs \"C:\\\\Users\\\\Public\\\\m.exe\" \"-maintain\" instead of the updater. Recreate it"},
      {"Maintain running the updater with another switch", false,
       [&] { Plant("Maintain", Definition("SYSTEM", ts::kLogonServiceAccount, 1, kUpdater, "-uninstall")); },
       "Task Maintain runs \"C:\\\\Program Files\\\\Zarvo\\\\ZarvoUpdate.exe\" \"-uninstall\" instead of the updater. "
       "Recreate it"},
      {"Maintain is a folder", true,
       [&] {
         auto service = ts::ConnectAsOperator(machine_.Root());
         // The name has to be free before a folder can take it. Maintain is then missing from the
         // task listing and stays expected, so the pass finds the folder of that name and deletes
         // it before creating the task.
         ASSERT_TRUE(service->DeleteTask("\\" + root_ + "\\Maintain"));
         Plant("Maintain\\x", Definition(mallory->sid, ts::kLogonInteractiveToken, 1, hers, ""));
       },
       "Deleted folder \"Maintain\" in the way of its task"},
      {"a task of mallory's at the task folder's path", false,
       [&] {
         auto service = ts::ConnectAsOperator(machine_.Root());
         // Deleting the whole brand folder frees its path for a task. The pass must remove that
         // task first, then finds no folder to list and creates the full set.
         ASSERT_TRUE(service->DeleteFolder("\\" + root_));
         // Users may register tasks in the root folder.
         machine_.RunAs(mallory->sid, false);
         // Connected after RunAs, so the task is registered with mallory's own rights and not the
         // operator's. The loop sets the identity again before the manager runs.
         auto as_mallory = ts::Connect();
         ASSERT_TRUE(as_mallory);
         auto planted = as_mallory->RegisterTask("\\" + root_, Definition(mallory->sid, 3, 1, hers, ""));
         EXPECT_TRUE(planted) << planted.error().Message();
       },
       fmt::format("Deleted task \"\\\\{}\" in the way of the task folder", root_)},
      {"alice's Start as mallory running her program", false,
       [&] { Plant(alice + "\\Start", Definition(mallory->sid, ts::kLogonInteractiveToken, 1, hers, "")); },
       fmt::format("Task Start runs as \"{}\" instead of {}. Recreate it", mallory->sid, alice)},
      {"alice's Start running mallory's program", true,
       [&] { Plant(alice + "\\Start", Definition(alice, ts::kLogonInteractiveToken, 1, hers, "-start")); },
       "Task Start runs \"C:\\\\Users\\\\Public\\\\m.exe\" \"-start\" instead of the updater. Recreate it"},
      {"alice's Start is a folder", false,
       [&] {
         auto service = ts::ConnectAsOperator(machine_.Root());
         // The same swap of task and folder as for Maintain, one level down, to cover the pass
         // over a user's folder.
         ASSERT_TRUE(service->DeleteTask("\\" + root_ + "\\" + alice + "\\Start"));
         Plant(alice + "\\Start\\x", Definition(mallory->sid, ts::kLogonInteractiveToken, 1, hers, ""));
       },
       "Deleted folder \"Start\" in the way of its task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round ended as mallory, so SYSTEM is restored first. The run that follows
    // repairs whatever is left over and gives each case a complete set in which one thing is then
    // disturbed.
    machine_.RunAs(platform::machine::kSystemSid, false);
    Manager().EnsureAllTasks({User("alice")});
    c.plant();

    // The run has to succeed from both identities: SYSTEM without elevation, or alice as an
    // elevated administrator.
    machine_.RunAs(c.elevated ? alice : platform::machine::kSystemSid, c.elevated);
    logger::Capture log;
    Manager().EnsureAllTasks({User("alice")});
    EXPECT_EQ(CountLines(log, c.logged), 1U) << ::testing::PrintToString(log.Lines());
    // Failed deletions and creations are logged with this word, so its absence shows that both
    // steps went through at the first attempt.
    EXPECT_FALSE(log.Contains("Error")) << ::testing::PrintToString(log.Lines());

    const auto maintain = Folder()["Maintain"].definition;
    EXPECT_EQ(maintain.principal.user_id, as_system.principal.user_id);
    EXPECT_EQ(maintain.principal.logon_type, as_system.principal.logon_type);
    EXPECT_EQ(maintain.action->path, kUpdater);
    EXPECT_EQ(maintain.action->arguments, "-maintain");
    const auto start = Folder(alice)["Start"].definition;
    EXPECT_EQ(start.principal.user_id, for_alice.principal.user_id);
    EXPECT_EQ(start.action->path, kUpdater);
    EXPECT_EQ(start.action->arguments, "-start");
    // What the run registered is not mallory's to change.
    machine_.RunAs(mallory->sid, false);
    auto as_mallory = ts::Connect();
    ASSERT_TRUE(as_mallory);
    auto deleted = as_mallory->DeleteTask("\\" + root_ + "\\Maintain");
    // An unexpected success, or an error without a code, becomes 0 and fails the comparison, so
    // only the access-denied code passes.
    EXPECT_EQ(deleted ? 0 : deleted.error().Code().value_or(0), ts::kHresultAccessDenied);
    auto replaced = as_mallory->RegisterTask("\\" + root_ + "\\" + alice + "\\Start",
                                             Definition(mallory->sid, ts::kLogonInteractiveToken, 1, hers, ""));
    EXPECT_EQ(replaced ? 0 : replaced.error().Code().value_or(0), ts::kHresultAccessDenied);
  }
}

TEST_F(TaskManagerTest, AppsFileUsersGetTasksOnceAndOnlyForAccountsOfTheMachine) {
  // The records are turned away at different steps: forged and lines are not well-formed SIDs,
  // ghost is well-formed but belongs to no account, and group names an account that is not a user.
  const users::WindowsUser ghost{.name = "ghost", .sid = "S-1-5-21-9-9-9-1001"};
  const users::WindowsUser system{.name = "SYSTEM", .sid = "S-1-5-18"};
  const users::WindowsUser group{.name = "Users", .sid = "S-1-5-32-545"};
  const users::WindowsUser forged{.name = "forged", .sid = "S-1-5-21-1-x"};
  const users::WindowsUser lines{.name = "a\nb", .sid = "S-1-5-21-1-2\n2026/01/01 00:00:00 forged"};
  // alice is in the file and in the argument below. Users are matched by SID, so she must not be
  // handled a second time.
  SaveApps({User("alice"), ghost, User("carol"), system, group, forged, lines});
  // Passed by the caller and not read from the file, so it skips the apps.txt check and has to be
  // stopped by the SID validation in the loop over the users.
  const users::WindowsUser empty_sid{.name = "nobody", .sid = ""};

  logger::Capture log;
  Manager().EnsureAllTasks({User("alice"), empty_sid});

  EXPECT_EQ(CountLines(log, fmt::format("Adding user from apps.txt: \"carol\" ({})", User("carol").sid)), 1U);
  EXPECT_EQ(CountLines(log, fmt::format("Creating task \\{}\\{}\\Start", root_, User("alice").sid)), 1U);
  for (const auto& refused : {ghost, system, group, forged}) {
    // The text stops before the reason, which differs from record to record.
    EXPECT_TRUE(log.Contains(fmt::format("Skipping user from apps.txt: \"{}\" (\"{}\"): ", refused.name, refused.sid)))
        << refused.name;
    EXPECT_TRUE(Folder(refused.sid).empty()) << refused.name;
  }
  // Names from the file show quoted, their line breaks escaped.
  EXPECT_TRUE(log.Contains(R"(Skipping user from apps.txt: "a\nb" ("S-1-5-21-1-2\n2026/01/01 00:00:00 forged"): )"))
      << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(log.Contains("Skipping user \"nobody\": invalid SID \"\""));
  // Maintain, alice's 9 and carol's 9 make 19; none of the refused records adds to it.
  EXPECT_EQ(log.Lines().back(), "Ensured 19 tasks are up to date");
  EXPECT_EQ(Folder(User("carol").sid).size(), std::size(kUserTasks));
  EXPECT_EQ(Folder().size(), 1U) << "an empty SID does not make the brand folder a user's";
}

TEST_F(TaskManagerTest, AllUsersComeFromTheRegistryAndAnUnreadableListLeavesTheAppsFileUsers) {
  {
    logger::Capture log;
    Manager().EnsureAllTasksForAllUsers();
    // Maintain plus 9 tasks for each of the 3 accounts is 28.
    EXPECT_EQ(log.Lines().back(), "Ensured 28 tasks are up to date");
    for (const char* name : {"alice", "bob", "carol"}) EXPECT_EQ(Folder(User(name).sid).size(), 9U) << name;
  }
  auto service = ts::ConnectAsOperator(machine_.Root());
  // Starting again from nothing makes the next count meaningful: with the tasks still in place, it
  // would be 0 for the kept ones.
  ASSERT_TRUE(service->DeleteFolder("\\" + root_));
  SaveApps({User("bob")});
  // Without the profile list the registry lookup fails, which leaves bob from apps.txt as the one
  // user.
  ASSERT_TRUE(platform::registry::DeleteTree(platform::registry::HKLM, reg::layout::kProfileListKey));

  logger::Capture log;
  Manager().EnsureAllTasksForAllUsers();
  // The users are fetched before the first pass starts, so the warning has to be the first line of
  // the log.
  EXPECT_TRUE(log.Lines().front().starts_with("Maintenance - Warning: Failed to get users from registry: "))
      << log.Lines().front();
  // Maintain and bob's 9 tasks: a failed lookup does not stop the system pass or the apps.txt
  // users.
  EXPECT_EQ(log.Lines().back(), "Ensured 10 tasks are up to date");
  EXPECT_EQ(Folder(User("bob").sid).size(), 9U);
  EXPECT_TRUE(Folder(User("alice").sid).empty());
}

TEST_F(TaskManagerTest, FailuresAreLoggedSkippedAndSentOnThePassEvent) {
  auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
  ASSERT_TRUE(sink) << sink.error().Message();
  // Gives the system pass something to delete and makes the brand folder exist, so that both a
  // deletion and a creation can be refused.
  Register("Other", "SYSTEM", ts::kLogonServiceAccount);
  // A standard user may change nothing in the brand's folder, which SYSTEM made.
  machine_.RunAs(User("alice").sid, false);

  logger::Capture log;
  Manager(0, (*sink)->Url()).EnsureAllTasks({User("alice"), User("bob")});

  EXPECT_TRUE(log.Contains("Error deleting old task Other err Access is denied."));
  // A refused creation shows up twice, first from the creator and then, in the next check, from
  // the pass that called it.
  EXPECT_TRUE(log.Contains("Error creating task: Access is denied."));
  EXPECT_TRUE(log.Contains("Error recreating Maintain err Access is denied."));
  EXPECT_TRUE(log.Contains("Error recreating Start err Access is denied."));
  EXPECT_EQ(log.Lines().back(), "Ensured 0 tasks are up to date") << "not even alice's own tasks";

  auto events = (*sink)->WaitForRecords(3);
  // One event per pass, not per failure: the system pass fails both at deleting Other and at
  // creating Maintain and still sends one.
  ASSERT_EQ(events.size(), 3U) << "the system pass, alice's and bob's";
  EXPECT_EQ(events[0]["json"]["Name"], "TM.ensureAllSystemTasks");
  EXPECT_EQ(events[0]["json"]["Error"], "Access is denied.");
  EXPECT_FALSE(events[0]["json"].contains("Count")) << "nothing deleted or created";
  // The stack of the place where the failure was recorded: in the pass over
  // the folder, below the pass's own method.
  const auto& stack = events[0]["json"]["Stack"];
  ASSERT_GE(stack.size(), 3U) << stack.dump();
  // Frame 0 is the recorder lambda, shown under the method that contains it; frame 1 is Reconcile
  // and frame 2 the method's own call. Inlining or merging any of them would shift these indexes,
  // which is what the noinline and noipa attributes in ensure.cc prevent.
  EXPECT_EQ(stack[0]["Function"], "taskmanager.TM.ensureAllSystemTasks");
  EXPECT_TRUE(stack[1]["Function"].get<std::string>().starts_with("taskmanager.anonymous.Reconcile")) << stack.dump();
  EXPECT_TRUE(stack[1]["File"].get<std::string>().ends_with("src/update/windows/zarvoupdate/taskmanager/ensure.cc"))
      << stack.dump();
  EXPECT_EQ(stack[2]["Function"], "taskmanager.TM.ensureAllSystemTasks");
  EXPECT_EQ(events[1]["json"]["Name"], "TM.ensureAllUserTasks");
  EXPECT_EQ(events[1]["json"]["Stack"][0]["Function"], "taskmanager.TM.ensureAllUserTasks");
  EXPECT_TRUE(Folder(User("alice").sid).empty());
  EXPECT_TRUE(Folder(User("bob").sid).empty());
  // Read back as the operator: the refused deletion left the task in place.
  EXPECT_TRUE(Folder().contains("Other"));
}

TEST_F(TaskManagerTest, DeleteAllTasksRemovesTheBrandFolderWithEverythingInIt) {
  auto manager = Manager();
  manager.EnsureAllTasks({User("alice")});
  // Two levels below the brand folder and outside any user's folder, so the deletion has to take
  // nested subfolders along.
  Register("Sub\\Deeper\\Task", "SYSTEM", ts::kLogonServiceAccount);
  ASSERT_TRUE(manager.DeleteAllTasks());
  auto service = ts::ConnectAsOperator(machine_.Root());
  EXPECT_TRUE(ts::IsNotFound(service->GetFolder("\\" + root_).error()));
  // Deleting what is already gone is reported as an error and not as success; a caller for whom a
  // missing folder is fine has to test for IsNotFound.
  auto again = manager.DeleteAllTasks();
  ASSERT_FALSE(again);
  EXPECT_TRUE(ts::IsNotFound(again.error()));

  manager.Close();
  // After Close the error is the connection's invalid handle and no longer the missing folder, so
  // the call fails before the folder is looked up.
  EXPECT_EQ(manager.DeleteAllTasks().error().Code(), ts::kHresultInvalidHandle);
}

}  // namespace
}  // namespace taskmanager
