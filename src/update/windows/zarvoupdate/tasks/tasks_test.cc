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
      {Task_Start, "Start", "start", false},
      {Task_StartToTray, "StartToTray", "launch", false},
      {Task_Autostart, "Autostart", "autostart", false},
      {Task_Maintain, "Maintain", "maintain", true},
      {Task_Update, "Update", "update", false},
      {Task_InstallShellext, "UpdateShellext", "ensure-shellext", false},
      {Task_RemoveShellext, "RemoveShellext", "remove-shellext", false},
      {Task_RestartExplorer, "RestartExplorer", "restartexplorer", false},
      {Task_StartVSSService, "StartVSSService", "startvssservice", false},
      {Task_UninstallOldClient, "UninstallOldClient", "uninstalloldclient", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.task.Name, row.name);
    EXPECT_EQ(row.task.ZarvoUpdateArg(), row.flag) << row.name;
    EXPECT_EQ(row.task.Argument, std::string("-") + row.flag) << row.name;
    EXPECT_EQ(row.task.Systemwide, row.systemwide) << row.name;
  }
}

TEST(TaskTable, PathsInsideTheBrandFolder) {
  users::WindowsUser user{.Name = "alice", .Domain = "PC", .SID = "S-1-5-21-1-2-3-1001"};
  EXPECT_EQ(Task_Maintain.NameWithUser(user).value(), "Maintain");
  EXPECT_EQ(Task_Update.NameWithUser(user).value(), "S-1-5-21-1-2-3-1001\\Update");
  for (const char* bad : {"", "S-1-5-21-1\\..\\..", "..", "S-1-5-21-1-x"}) {
    user.SID = bad;
    EXPECT_FALSE(Task_Update.NameWithUser(user)) << bad;
    EXPECT_TRUE(Task_Maintain.NameWithUser(user)) << "a system-wide task does not use the SID";
  }
}

class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() : machine_({.users = {"alice", "bob"}}) {
    auto info = platform::machine::Load(machine_.Root());
    alice_ = {.Name = "alice", .Domain = "DESKTOP-SIM", .SID = info->FindAccountByName("alice")->sid};
    bob_ = {.Name = "bob", .Domain = "DESKTOP-SIM", .SID = info->FindAccountByName("bob")->sid};
    saved_root_ = TASK_ROOT;
    TASK_ROOT = "Zarvo";
  }
  ~ExecuteTest() override {
    TASK_ROOT = saved_root_;
    (void)platform::process::TerminateMachineProcesses(machine_.Root());
  }

  void SetUp() override {
    machine_.InstallProgram(ZARVO_FAKE_PROCESS, kUpdater);
    machine_.RunAs(alice_.SID, true);  // the updater's maintenance runs elevated
  }

  // Registers a task of the table as the task manager would.
  void Register(const Task& task, const users::WindowsUser& user) {
    auto service = ts::ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(service);
    ts::TaskDefinition definition;
    definition.principal = task.Systemwide ? ts::Principal{"SYSTEM", "", ts::kLogonServiceAccount, 1}
                                           : ts::Principal{user.SID, "", ts::kLogonInteractiveToken, 1};
    definition.action = ts::ExecAction{kUpdater, task.Argument, ""};
    ASSERT_TRUE(service->RegisterTask("\\Zarvo\\" + task.NameWithUser(user).value(), definition));
  }

  // The launch journal, once `count` lines are there.
  std::vector<nlohmann::json> Launches(std::size_t count) const {
    std::vector<nlohmann::json> lines;
    const auto journaled = [&] {
      lines = testing_support::Launches(machine_);
      return lines.size() >= count;
    };
    if (!testing_support::WaitFor(journaled, std::chrono::seconds(2))) {
      ADD_FAILURE() << lines.size() << " of " << count << " launches in the journal after 2 s";
    }
    return lines;
  }

  testing_support::ScratchMachine machine_;
  users::WindowsUser alice_, bob_;
  std::string saved_root_;
};

TEST_F(ExecuteTest, StartsTheSystemTaskAndTheUsersOwnTask) {
  Register(Task_Maintain, alice_);
  Register(Task_Update, alice_);
  logger::Capture log;

  ASSERT_TRUE(ExecuteForUser(Task_Maintain, bob_)) << "a system-wide task ignores the user";
  ASSERT_TRUE(ExecuteForUser(Task_Update, alice_));
  ASSERT_TRUE(Execute(Task_Maintain));

  auto launches = Launches(3);
  ASSERT_EQ(launches.size(), 3U);
  EXPECT_EQ(launches[0]["sid"], platform::machine::kSystemSid);
  EXPECT_EQ(launches[0]["args"], nlohmann::json({"-maintain"}));
  EXPECT_EQ(launches[1]["sid"], alice_.SID);
  EXPECT_EQ(launches[1]["args"], nlohmann::json({"-update"}));
  EXPECT_EQ(launches[2]["sid"], platform::machine::kSystemSid);
  EXPECT_TRUE(log.Contains("Task \\Zarvo\\Maintain started in ")) << log.Lines().front();
  EXPECT_TRUE(log.Contains("Task \\Zarvo\\" + alice_.SID + "\\Update started in "));
}

TEST_F(ExecuteTest, FailuresAreLoggedOnceAndReturned) {
  Register(Task_Update, bob_);  // bob is not logged on: his interactive task cannot run
  logger::Capture log;

  auto missing = ExecuteForUser(Task_Update, alice_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(ts::IsNotFound(missing.error()));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Task not found: \\Zarvo\\" + alice_.SID + "\\Update"});

  auto not_logged_on = ExecuteForUser(Task_Update, bob_);
  ASSERT_FALSE(not_logged_on);
  EXPECT_EQ(not_logged_on.error().Code(), ts::kHresultNotLoggedOn);
  ASSERT_EQ(log.Lines().size(), 2U);
  EXPECT_TRUE(log.Lines()[1].starts_with("Task \\Zarvo\\" + bob_.SID + "\\Update failed to start after "))
      << log.Lines()[1];
  EXPECT_NE(log.Lines()[1].find(" with error: "), std::string::npos);

  users::WindowsUser forged = alice_;
  forged.SID = "..\\Maintain";
  EXPECT_FALSE(ExecuteForUser(Task_Update, forged));
  EXPECT_EQ(log.Lines().size(), 2U) << "refused before the Task Scheduler is asked";
  EXPECT_EQ(Launches(0).size(), 0U);
}

}  // namespace
}  // namespace tasks
