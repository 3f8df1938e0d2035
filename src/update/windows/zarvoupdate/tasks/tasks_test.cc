/*
 * Checks the table of scheduled tasks as plain data, then starts some of them on a scratch machine
 * and looks at what really ran. The fixture puts a fake program at the updater's path and
 * registers tasks that launch it. A test then calls Execute or ExecuteForUser and reads the launch
 * journal for the account and arguments, and the captured log for the messages. A launch may reach
 * the journal after the call has returned, so it is awaited and not read at once.
 */
#include "update/windows/zarvoupdate/tasks/tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "platform/process.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/taskscheduler.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace tasks {
namespace {

namespace ts = platform::taskscheduler;

constexpr const char* kUpdater = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

TEST(TaskTable, NamesSwitchesAndScope) {
  struct Row {
    const Task& task;
    const char* name;
    const char* flag;
    bool systemwide;
  };
  const Row rows[] = {
      {kTaskStart, "Start", "start", false},
      {kTaskStartToTray, "StartToTray", "launch", false},
      {kTaskAutostart, "Autostart", "autostart", false},
      {kTaskMaintain, "Maintain", "maintain", true},
      {kTaskUpdate, "Update", "update", false},
      {kTaskInstallShellext, "UpdateShellext", "ensure-shellext", false},
      {kTaskRemoveShellext, "RemoveShellext", "remove-shellext", false},
      {kTaskRestartExplorer, "RestartExplorer", "restartexplorer", false},
      {kTaskStartVSSService, "StartVSSService", "startvssservice", false},
      {kTaskUninstallOldClient, "UninstallOldClient", "uninstalloldclient", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.task.name, row.name);
    // The stored argument keeps its dash while ZarvoUpdateArg gives the bare switch: "-launch" and
    // "launch" for kTaskStartToTray.
    EXPECT_EQ(row.task.ZarvoUpdateArg(), row.flag) << row.name;
    EXPECT_EQ(row.task.argument, std::string("-") + row.flag) << row.name;
    EXPECT_EQ(row.task.systemwide, row.systemwide) << row.name;
  }
}

TEST(TaskTable, PathsInsideTheBrandFolder) {
  users::WindowsUser user{.name = "alice", .domain = "PC", .sid = "S-1-5-21-1-2-3-1001"};
  // Only a per-user task has the SID in its path, as a folder of its own, which keeps two users'
  // tasks of the same name apart.
  EXPECT_EQ(kTaskMaintain.NameWithUser(user).value(), "Maintain");
  EXPECT_EQ(kTaskUpdate.NameWithUser(user).value(), "S-1-5-21-1-2-3-1001\\Update");
  // The SID becomes part of a task path, so a malformed one must be refused: ".." would give
  // "..\Update", which leads out of the brand folder.
  for (const char* bad : {"", "S-1-5-21-1\\..\\..", "..", "S-1-5-21-1-x"}) {
    user.sid = bad;
    EXPECT_FALSE(kTaskUpdate.NameWithUser(user)) << bad;
    EXPECT_TRUE(kTaskMaintain.NameWithUser(user)) << "a system-wide task does not use the SID";
  }
}

// Whether a process of the updater's image runs on the machine.
bool UpdaterRuns() {
  auto running = platform::process::SnapshotProcesses();
  // A failed snapshot counts as running, so that a caller waiting for the updater to end keeps
  // waiting instead of going on too early.
  if (!running) return true;
  for (const auto& process : *running) {
    if (process.exe_file == "ZarvoUpdate.exe") return true;
  }
  return false;
}

class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = {.name = "alice", .domain = "DESKTOP-SIM", .sid = info->FindAccountByName("alice")->sid};
    bob_ = {.name = "bob", .domain = "DESKTOP-SIM", .sid = info->FindAccountByName("bob")->sid};
    // kTaskRoot is shared by the whole process, so the old value is kept for the destructor to put
    // back.
    saved_root_ = kTaskRoot;
    kTaskRoot = "Zarvo";
  }
  // The body runs before machine_ is destroyed, so processes left over from a test are ended while
  // the scratch machine still exists.
  ~ExecuteTest() override {
    kTaskRoot = saved_root_;
    (void)platform::process::TerminateMachineProcesses(machine_.Root());
  }

  void SetUp() override {
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kUpdater);
    machine_.RunAs(alice_.sid, true);  // the updater's maintenance runs elevated
  }

  // Registers a task of the table as the task manager would.
  void Register(const Task& task, const users::WindowsUser& user) {
    auto service = ts::ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(service);
    ts::TaskDefinition definition;
    // The principal decides which account the journal shows: SYSTEM for a system-wide task, else
    // the user through an interactive token, which needs that user to be logged on.
    definition.principal = task.systemwide ? ts::Principal{"SYSTEM", "", ts::kLogonServiceAccount, 1}
                                           : ts::Principal{user.sid, "", ts::kLogonInteractiveToken, 1};
    definition.action = ts::ExecAction{kUpdater, task.argument, ""};
    ASSERT_TRUE(service->RegisterTask("\\Zarvo\\" + task.NameWithUser(user).value(), definition));
  }

  // The launch journal, once `count` lines are there.
  std::vector<nlohmann::json> Launches(std::size_t count) const {
    std::vector<nlohmann::json> lines;
    const auto journaled = [&] {
      // Each try replaces the lines with a fresh reading, so a timeout still returns the latest
      // journal, and the result may hold more than `count` lines.
      lines = testing_support::Launches(machine_);
      return lines.size() >= count;
    };
    if (!testing_support::WaitFor(journaled, std::chrono::seconds(30))) {
      ADD_FAILURE() << lines.size() << " of " << count << " launches in the journal after 30 s";
    }
    return lines;
  }

  testing_support::ScratchMachine machine_;
  users::WindowsUser alice_, bob_;
  std::string saved_root_;
};

TEST_F(ExecuteTest, StartsTheSystemTaskAndTheUsersOwnTask) {
  Register(kTaskMaintain, alice_);
  Register(kTaskUpdate, alice_);
  logger::Capture log;

  // Registered with alice_ but started for bob_: both give \Zarvo\Maintain, as that name holds no
  // SID.
  ASSERT_TRUE(ExecuteForUser(kTaskMaintain, bob_)) << "a system-wide task ignores the user";
  ASSERT_TRUE(ExecuteForUser(kTaskUpdate, alice_));
  // A start while the first run still goes on would be ignored, as the task
  // says (one instance at a time).
  ASSERT_EQ(Launches(2).size(), 2U);
  // A journal line shows that a run began, not that it ended, so the updater's processes must be
  // gone before Maintain is started again.
  ASSERT_TRUE(testing_support::WaitFor([] { return !UpdaterRuns(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(Execute(kTaskMaintain));

  auto launches = Launches(3);
  ASSERT_EQ(launches.size(), 3U);
  EXPECT_EQ(launches[0]["sid"], platform::machine::kSystemSid);
  EXPECT_EQ(launches[0]["args"], nlohmann::json({"-maintain"}));
  EXPECT_EQ(launches[1]["sid"], alice_.sid);
  EXPECT_EQ(launches[1]["args"], nlohmann::json({"-update"}));
  EXPECT_EQ(launches[2]["sid"], platform::machine::kSystemSid);
  EXPECT_TRUE(log.Contains("Task \\Zarvo\\Maintain started in ")) << log.Lines().front();
  EXPECT_TRUE(log.Contains("Task \\Zarvo\\" + alice_.sid + "\\Update started in "));
}

TEST_F(ExecuteTest, FailuresAreLoggedOnceAndReturned) {
  Register(kTaskUpdate, bob_);  // bob is not logged on: his interactive task cannot run
  // Capturing starts after the registration, because the log is compared line for line below.
  logger::Capture log;

  // Only bob_ has an Update task, so the path with alice_'s SID leads to nothing.
  auto missing = ExecuteForUser(kTaskUpdate, alice_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(ts::IsNotFound(missing.error()));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Task not found: \\Zarvo\\" + alice_.sid + "\\Update"});

  auto not_logged_on = ExecuteForUser(kTaskUpdate, bob_);
  ASSERT_FALSE(not_logged_on);
  EXPECT_EQ(not_logged_on.error().Code(), ts::kHresultNotLoggedOn);
  ASSERT_EQ(log.Lines().size(), 2U);
  EXPECT_TRUE(log.Lines()[1].starts_with("Task \\Zarvo\\" + bob_.sid + "\\Update failed to start after "))
      << log.Lines()[1];
  EXPECT_NE(log.Lines()[1].find(" with error: "), std::string::npos);

  users::WindowsUser forged = alice_;
  // Joined into a task path, this would give \Zarvo\..\Maintain\Update.
  forged.sid = "..\\Maintain";
  EXPECT_FALSE(ExecuteForUser(kTaskUpdate, forged));
  EXPECT_EQ(log.Lines().size(), 2U) << "refused before the Task Scheduler is asked";
  // A count of 0 is met by the first reading, which must show that none of the three calls
  // launched anything.
  EXPECT_EQ(Launches(0).size(), 0U);
}

}  // namespace
}  // namespace tasks
