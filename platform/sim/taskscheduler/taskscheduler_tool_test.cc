// zarvo-machine's tasks, task run and fire commands, through the real executable.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/taskscheduler.h"
#include "process/process_test_fixture.h"
#include "simcontrol/taskscheduler.h"

namespace platform::taskscheduler {
namespace {

constexpr const char* kApp = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and error
};

class TaskToolTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    Install(ZARVO_FAKE_PROCESS, kApp);
    auto service = ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(service);
    TaskDefinition maintain;
    maintain.principal = {"SYSTEM", "", kLogonServiceAccount, kRunLevelHighest};
    maintain.triggers.push_back(Trigger{.type = TriggerType::Boot});
    maintain.action = ExecAction{kApp, "-maintain", ""};
    ASSERT_TRUE(service->RegisterTask("\\Zarvo\\Maintain", maintain));
    TaskDefinition autostart;
    autostart.principal = {alice_, "", kLogonInteractiveToken, kRunLevelHighest};
    autostart.triggers.push_back(Trigger{.type = TriggerType::Logon, .delay = "PT60S", .user_id = alice_});
    autostart.action = ExecAction{kApp, "-autostart", ""};
    ASSERT_TRUE(service->RegisterTask("\\Zarvo\\" + alice_ + "\\Autostart", autostart));
  }

  Outcome Tool(const std::string& args) const {
    auto out = machine_.Root() / "tool.out";
    auto command = fmt::format("'{}' {} >'{}' 2>&1", ZARVO_MACHINE_TOOL, args, out.string());
    int status = std::system(command.c_str());
    std::ostringstream text;
    text << std::ifstream(out).rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }

  [[nodiscard]] std::string Dir() const { return "'" + machine_.Root().string() + "'"; }
};

TEST_F(TaskToolTest, ListsRunsAndFiresTasks) {
  auto listed = Tool("tasks " + Dir());
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_NE(listed.output.find("\\Zarvo\\Maintain principal=SYSTEM logon=5 runlevel=1 triggers=[boot]"),
            std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("\\Zarvo\\" + alice_ + "\\Autostart principal=" + alice_), std::string::npos)
      << listed.output;

  auto run = Tool("task run " + Dir() + " '\\Zarvo\\Maintain'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(run.output.starts_with("\\Zarvo\\Maintain started pid=")) << run.output;

  auto missing = Tool("task run " + Dir() + " '\\Zarvo\\Missing'");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("The system cannot find the file specified."), std::string::npos) << missing.output;

  auto fired = Tool("fire " + Dir() + " logon alice");
  EXPECT_EQ(fired.exit_code, 0) << fired.output;
  EXPECT_TRUE(fired.output.starts_with("\\Zarvo\\" + alice_ + "\\Autostart started pid=")) << fired.output;
  EXPECT_EQ(fired.output.find("Maintain"), std::string::npos) << fired.output;

  EXPECT_EQ(Tool("fire " + Dir() + " reboot").exit_code, 2);
}

}  // namespace
}  // namespace platform::taskscheduler
