// The package functions as the updater runs them: a program in the install
// root of a scratch machine, started as SYSTEM, that connects, works and
// closes on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "whitelabels/current.h"

namespace taskmanager {
namespace {

namespace ts = platform::taskscheduler;

constexpr std::string_view kInstallRoot = "C:\\Program Files\\Zarvo";

class TaskManagerToolTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.InstallProgram(ZARVO_TASKMANAGER_TOOL, Tool()); }

  static std::string Tool() { return fmt::format("{}\\taskmanager_tool.exe", kInstallRoot); }

  struct Run {
    int exit_code = -1;
    std::string error;
    std::vector<std::string> log;
  };
  // Starts the tool as the given identity, SYSTEM by default, waits for it and reads its answer
  // from the result file. Failures go through ADD_FAILURE because ASSERT macros need a function
  // returning void; the Run then keeps its defaults, with exit_code at -1 if the process never
  // started.
  Run RunTool(const std::string& mode,
              const platform::process::ProcessIdentity& as = {platform::machine::kSystemSid, false, 0}) const {
    const auto result_file = machine_.Root() / "result.json";
    // The same path serves every run, so an old file would otherwise pass for the answer of a run
    // that wrote none.
    std::filesystem::remove(result_file);
    const std::vector<std::string> args{Tool(), result_file.string(), mode};
    auto ran = platform::process::StartProcessAs(machine_.Root(), as, Tool(),
                                                 platform::process::BuildCommandLine(args), {.wait = true});
    Run run;
    if (!ran) {
      ADD_FAILURE() << ran.error().Message();
      return run;
    }
    // 99 stands for a missing exit code and cannot be mistaken for the 0, 1 or 2 the tool returns.
    run.exit_code = static_cast<int>(ran->exit_code.value_or(99));
    std::ifstream in(result_file);
    // With exceptions off, a missing or broken file gives a discarded value, which is not an
    // object. That is the path taken when the tool exits with 2, since it then writes no result.
    auto result = nlohmann::json::parse(in, nullptr, false);
    if (!result.is_object()) {
      ADD_FAILURE() << "no result, exit code " << run.exit_code;
      return run;
    }
    run.error = result["error"].get<std::string>();
    run.log = result["log"].get<std::vector<std::string>>();
    return run;
  }

  // Each test gets a new fixture, hence a new machine with these two accounts; the task and folder
  // counts below depend on them.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const whitelabels::Whitelabel& brand_ = whitelabels::CurrentConfig();
};

TEST_F(TaskManagerToolTest, SystemEnsuresEveryUsersTasksRunningTheInstalledUpdaterThenDeletesTheFolder) {
  auto ensured = RunTool("ensure-all-users");
  EXPECT_EQ(ensured.exit_code, 0);
  EXPECT_EQ(ensured.error, "");
  ASSERT_FALSE(ensured.log.empty());
  // The task table holds one system-wide task and nine per-user ones, so two users give 1 + 2 * 9
  // = 19.
  EXPECT_EQ(ensured.log.back(), "Ensured 19 tasks are up to date");

  const std::string folder = "\\" + brand_.DataFolderName();
  auto service = ts::ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service);
  auto maintain = service->GetTask(folder + "\\Maintain");
  ASSERT_TRUE(maintain) << maintain.error().Message();
  ASSERT_TRUE(maintain->definition.action);
  EXPECT_EQ(maintain->definition.action->path, fmt::format("{}\\{}", kInstallRoot, brand_.WindowsUpdaterName()))
      << "the updater's own path, never the program that ran the manager";
  auto users = service->GetFolders(folder);
  ASSERT_TRUE(users);
  // One subfolder per user, alice's and bob's; Maintain is system-wide and lies directly in the
  // brand folder.
  EXPECT_EQ(users->size(), 2U);

  // A second run finds all 19 as they should be and counts none, so the number covers only tasks
  // it had to change.
  EXPECT_EQ(RunTool("ensure-all-users").log.back(), "Ensured 0 tasks are up to date");

  auto deleted = RunTool("delete-all");
  EXPECT_EQ(deleted.exit_code, 0);
  EXPECT_EQ(deleted.error, "");
  EXPECT_TRUE(ts::IsNotFound(service->GetFolder(folder).error()));
  auto again = RunTool("delete-all");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.error, "The system cannot find the file specified.");
}

// mallory, a standard user, can neither replace SYSTEM's Maintain nor take
// its name; what stands there all the same (a folder, her task running her
// program at boot) goes with one run as an elevated administrator or SYSTEM,
// and at boot SYSTEM's maintenance runs.
TEST_F(TaskManagerToolTest, OneRunBringsMaintainBackAsSystemsWhateverStoodAtItsName) {
  const std::string updater = fmt::format("{}\\{}", kInstallRoot, brand_.WindowsUpdaterName());
  const std::string hers = "C:\\Users\\Public\\m.exe";
  // The tool's binary also stands in for the updater and for her program, so the boot trigger has
  // something to start. Given only -maintain it sees argc 2 and returns at once, leaving the tasks
  // alone.
  machine_.InstallProgram(ZARVO_TASKMANAGER_TOOL, updater);
  machine_.InstallProgram(ZARVO_TASKMANAGER_TOOL, hers);
  auto mallory = platform::security::AddAccount(machine_.Root(), "mallory", false);
  ASSERT_TRUE(mallory) << mallory.error().Message();
  const std::string maintain = "\\" + brand_.DataFolderName() + "\\Maintain";
  ts::TaskDefinition planted;
  planted.principal = {mallory->sid, "", ts::kLogonServiceAccount, ts::kRunLevelHighest};
  planted.action = ts::ExecAction{hers, "", ""};
  planted.triggers.push_back(ts::Trigger{.type = ts::TriggerType::Boot});
  ASSERT_EQ(RunTool("ensure-all-users").exit_code, 0);

  machine_.RunAs(mallory->sid, false);
  {
    auto as_mallory = ts::Connect();
    ASSERT_TRUE(as_mallory) << as_mallory.error().Message();
    auto replaced = as_mallory->RegisterTask(maintain, planted);
    // Success maps to 0, and so does an error without a code, so only a real access-denied result
    // passes.
    EXPECT_EQ(replaced ? 0 : replaced.error().Code().value_or(0), ts::kHresultAccessDenied);
    auto deleted = as_mallory->DeleteTask(maintain);
    EXPECT_EQ(deleted ? 0 : deleted.error().Code().value_or(0), ts::kHresultAccessDenied);
  }
  auto service = ts::ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service);
  // Fetches the task afresh at each call. A failed ASSERT in here leaves only the lambda, and the
  // test goes on.
  const auto system_maintains = [&] {
    auto task = service->GetTask(maintain);
    ASSERT_TRUE(task) << task.error().Message();
    EXPECT_EQ(task->definition.principal.user_id, "SYSTEM");
    ASSERT_TRUE(task->definition.action);
    EXPECT_EQ(task->definition.action->path, updater);
    EXPECT_EQ(task->definition.action->arguments, "-maintain");
  };

  // Maintain a folder, as a scheduler that let her left it.
  ASSERT_TRUE(service->DeleteTask(maintain));
  // Registering a task one level below makes Maintain a folder, which is why the task of that name
  // is deleted first.
  ASSERT_TRUE(service->RegisterTask(maintain + "\\x", planted));
  const std::string alice = platform::machine::Load(machine_.Root())->FindAccountByName("alice")->sid;
  auto elevated = RunTool("ensure-all-users", {alice, true, 1});
  EXPECT_EQ(elevated.exit_code, 0);
  EXPECT_NE(std::find(elevated.log.begin(), elevated.log.end(), "Deleted folder \"Maintain\" in the way of its task"),
            elevated.log.end())
      << ::testing::PrintToString(elevated.log);
  system_maintains();

  // Maintain hers, running her program at boot.
  ASSERT_TRUE(service->RegisterTask(maintain, planted));
  auto system = RunTool("ensure-all-users");
  EXPECT_EQ(system.exit_code, 0);
  EXPECT_NE(std::find(system.log.begin(), system.log.end(), "Task Maintain has wrong LogonType/RunLevel. Recreate it"),
            system.log.end())
      << ::testing::PrintToString(system.log);
  system_maintains();

  auto booted = ts::FireTrigger(machine_.Root(), ts::TriggerType::Boot);
  ASSERT_TRUE(booted) << booted.error().Message();
  // A single launch shows that no other boot task is left, such as x in the deleted folder.
  ASSERT_EQ(booted->size(), 1U);
  EXPECT_EQ((*booted)[0].path, maintain);
  ASSERT_TRUE((*booted)[0].started) << ((*booted)[0].error ? (*booted)[0].error->Message() : "");
  const auto launches = testing_support::Launches(machine_);
  ASSERT_FALSE(launches.empty());
  // The last launch is the one the trigger caused; its SID and program show that SYSTEM ran the
  // updater rather than m.exe.
  EXPECT_EQ(launches.back()["sid"], platform::machine::kSystemSid);
  EXPECT_EQ(launches.back()["exe"], updater);
}

}  // namespace
}  // namespace taskmanager
