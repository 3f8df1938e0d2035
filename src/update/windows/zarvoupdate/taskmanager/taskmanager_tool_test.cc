// The package functions as the updater runs them: a program in the install
// root of a scratch machine, started as SYSTEM, that connects, works and
// closes on its own.
#include <gtest/gtest.h>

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
#include "simcontrol/taskscheduler.h"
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
  Run RunTool(const std::string& mode) const {
    const auto result_file = machine_.Root() / "result.json";
    std::filesystem::remove(result_file);
    const std::vector<std::string> args{Tool(), result_file.string(), mode};
    auto ran = platform::process::StartProcessAs(machine_.Root(), {platform::machine::kSystemSid, false, 0}, Tool(),
                                                 platform::process::BuildCommandLine(args), {.wait = true});
    Run run;
    if (!ran) {
      ADD_FAILURE() << ran.error().Message();
      return run;
    }
    run.exit_code = static_cast<int>(ran->exit_code.value_or(99));
    std::ifstream in(result_file);
    auto result = nlohmann::json::parse(in, nullptr, false);
    if (!result.is_object()) {
      ADD_FAILURE() << "no result, exit code " << run.exit_code;
      return run;
    }
    run.error = result["error"].get<std::string>();
    run.log = result["log"].get<std::vector<std::string>>();
    return run;
  }

  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  const whitelabels::Whitelabel& brand_ = whitelabels::CurrentConfig();
};

TEST_F(TaskManagerToolTest, SystemEnsuresEveryUsersTasksRunningTheInstalledUpdaterThenDeletesTheFolder) {
  auto ensured = RunTool("ensure-all-users");
  EXPECT_EQ(ensured.exit_code, 0);
  EXPECT_EQ(ensured.error, "");
  ASSERT_FALSE(ensured.log.empty());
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
  EXPECT_EQ(users->size(), 2U);

  EXPECT_EQ(RunTool("ensure-all-users").log.back(), "Ensured 0 tasks are up to date");

  auto deleted = RunTool("delete-all");
  EXPECT_EQ(deleted.exit_code, 0);
  EXPECT_EQ(deleted.error, "");
  EXPECT_TRUE(ts::IsNotFound(service->GetFolder(folder).error()));
  auto again = RunTool("delete-all");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.error, "The system cannot find the file specified.");
}

}  // namespace
}  // namespace taskmanager
