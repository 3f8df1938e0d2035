// The uninstallation as the updater runs it: a program in the install root
// of a scratch machine with the updater's files, tasks, registry roots, two
// users' running applications, the daemon and the shadow-copy service,
// started by an administrator with elevation; then the simulated reboot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/service.h"
#include "simcontrol/taskscheduler.h"
#include "testing/fake_apps.h"
#include "update/windows/zarvoupdate/reg/testing/reg_fixture.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/tool_run.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

namespace registry = platform::registry;
namespace svc = platform::service;
namespace ts = platform::taskscheduler;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class UninstallationTest : public reg::testing::RegTest {
 protected:
  void SetUp() override {
    RegTest::SetUp();
    machine_.RunAs(alice_, true);
  }

  // Places the tool as the updater in `root` and runs it as alice, elevated;
  // returns the lines it logged.
  std::vector<std::string> RunUninstall(const std::string& root) const {
    const std::string tool = root + "\\uninstall_tool.exe";
    machine_.InstallProgram(ZARVO_UNINSTALL_TOOL, tool);
    auto result = testing_support::RunTool(machine_, {alice_, true, 1}, tool, {});
    if (!result.is_object()) return {};
    return result["log"].get<std::vector<std::string>>();
  }

  bool Exists(std::string_view windows_path) const { return std::filesystem::exists(machine_.Host(windows_path)); }
  using RegTest::Exists;
  std::string AppdataBrand(std::string_view user) const {
    return fmt::format("C:\\Users\\{}\\AppData\\Roaming\\{}", user, brand_.DataFolderName());
  }

  const whitelabels::Whitelabel& brand_ = whitelabels::CurrentConfig();
  const std::string brand_folder_ = fmt::format("C:\\Program Files\\{}", brand_.DataFolderName());
  const std::string root_ = brand_folder_ + "\\Update";
};

TEST_F(UninstallationTest, EverythingTheClientLeftIsGoneAfterTheRebootAndASecondRunOnlyLogs) {
  // The install root with a downloaded build, Current and its running daemon.
  const std::string data = root_ + "\\Data";
  machine_.WriteFile(root_ + "\\" + brand_.WindowsUpdaterName(), "updater");
  machine_.WriteFile(data + "\\1.2.3.4.json", "manifest");
  machine_.WriteFile(data + "\\1.2.3.4\\" + brand_.WindowsExecutableName(), "app");
  machine_.WriteFile(data + "\\Current.json", "manifest");
  const std::string daemon = data + "\\Current\\zarvod.exe";
  machine_.InstallProgram(ZARVO_FAKE_PROCESS, daemon);
  auto daemon_run = platform::process::StartProcessAs(
      machine_.Root(), {alice_, false, 1}, daemon,
      platform::process::BuildCommandLine(std::vector<std::string>{daemon, "--sleep-forever"}));
  ASSERT_TRUE(daemon_run) << daemon_run.error().Message();
  // A user planted a junction in the writable Data folder.
  machine_.WriteFile("C:\\Secret\\keep.txt", "secret");
  ASSERT_TRUE(platform::fs::CreateJunction(data + "\\planted", "C:\\Secret"));

  // The shadow-copy service, running.
  const std::string vss = root_ + "\\ZarvoVSS.exe";
  machine_.InstallProgram(ZARVO_FAKE_SERVICE, vss);
  ASSERT_TRUE(svc::AddService(machine_.Root(), {brand_.WindowsVSSServiceName(), vss, {}}));
  {
    auto manager = svc::OpenSCManager(svc::kScManagerAllAccess);
    ASSERT_TRUE(manager);
    auto service = svc::OpenService(*manager, brand_.WindowsVSSServiceName(), svc::kServiceAllAccess);
    ASSERT_TRUE(service);
    ASSERT_TRUE(svc::StartService(*service));
  }

  // Tasks, registry roots, and both users' applications (which write their
  // discovery records into their AppData brand folders).
  const std::string task_folder = "\\" + brand_.DataFolderName();
  {
    auto tasks = ts::ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(tasks);
    ts::TaskDefinition task;
    task.action = ts::ExecAction{root_ + "\\" + brand_.WindowsUpdaterName(), "-maintain", ""};
    task.principal.user_id = "SYSTEM";
    ASSERT_TRUE(tasks->RegisterTask(task_folder + "\\Maintain", task));
    ASSERT_TRUE(tasks->RegisterTask(task_folder + "\\" + bob_ + "\\Start", task));
  }
  const std::string app_root = brand_.RegistryServiceDiscoveryRoot();
  Write(registry::HKLM, app_root, "Ready", "true");
  updatecheck::testing::FakeApps apps(machine_);
  apps.Start("alice");
  apps.Start("bob");
  ASSERT_TRUE(Exists(registry::HKU, bob_ + "\\" + app_root));

  const auto log = RunUninstall(root_);
  const std::vector<std::string> steps{"Removing Shellextension",       "Shutdown app for all users",
                                       "Stopping vss",                  "Removing Shellextension again",
                                       "Remove downloaded application data", "Remove all tasks"};
  std::vector<std::string> logged_steps;
  std::ranges::copy_if(log, std::back_inserter(logged_steps),
                       [&](const std::string& line) { return std::ranges::find(steps, line) != steps.end(); });
  EXPECT_EQ(logged_steps, steps);

  EXPECT_THAT(log, Contains(fmt::format("Scheduled {} for deletion on reboot", root_)));
  EXPECT_THAT(apps.Received("alice"), Contains(StartsWith("Shutdown")));
  EXPECT_THAT(apps.Received("bob"), Contains(StartsWith("Shutdown")));
  auto ended = platform::process::WaitForSingleObject(daemon_run->process, 30000);
  ASSERT_TRUE(ended) << ended.error().Message();
  EXPECT_EQ(*ended, platform::process::kWaitObject0) << "the daemon was terminated";
  // The service ends on the stop control, reporting Stopped itself (its
  // record beside its image went with the install root's files).
  EXPECT_TRUE(testing_support::WaitFor(
      [&] {
        auto listed = svc::ListServices(machine_.Root());
        return listed && listed->at(0).status.current_state == svc::kServiceStopped &&
               listed->at(0).status.win32_exit_code == 0;
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(Exists(data));
  EXPECT_FALSE(ts::ConnectAsOperator(machine_.Root())->GetFolder(task_folder));
  EXPECT_FALSE(Exists(registry::HKLM, app_root));
  EXPECT_FALSE(Exists(registry::HKU, alice_ + "\\" + app_root));
  EXPECT_FALSE(Exists(registry::HKU, bob_ + "\\" + app_root));
  EXPECT_FALSE(Exists(AppdataBrand("alice")));
  EXPECT_FALSE(Exists(AppdataBrand("bob")));

  // Again, before the reboot: what is gone already is logged and skipped.
  const auto again = RunUninstall(root_);
  EXPECT_THAT(again, Contains(StartsWith("Unable to delete scheduled tasks => ")));
  EXPECT_THAT(again, Contains(StartsWith("Unable to set appdata to delete on next reboot ")));
  EXPECT_THAT(again, Contains(fmt::format("Scheduled {} for deletion on reboot", root_)));

  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        auto listed = svc::ListServices(machine_.Root());
        return listed && listed->at(0).status.current_state == svc::kServiceStopped;
      },
      std::chrono::seconds(30)));
  auto rebooted = platform::machine::Reboot(machine_.Root());
  ASSERT_TRUE(rebooted) << rebooted.error().Message();
  EXPECT_FALSE(Exists(brand_folder_)) << "the brand's folder holding the root goes with it";
  EXPECT_TRUE(Exists("C:\\Program Files"));
  EXPECT_EQ(machine_.ReadFile("C:\\Secret\\keep.txt"), "secret");
}

TEST_F(UninstallationTest, OnlyTheBrandsOwnFolderAboveAnUpdateRootIsScheduled) {
  struct Case {
    std::string root;
    std::string remains;  // the folder above the root, still there after the reboot
  };
  for (const Case& c : {
           Case{brand_folder_ + "\\update", brand_folder_},
           Case{"C:\\Program Files\\Other\\Update", "C:\\Program Files\\Other"},
       }) {
    const auto log = RunUninstall(c.root);
    EXPECT_THAT(log, Contains(fmt::format("Scheduled {} for deletion on reboot", c.root)));
    auto rebooted = platform::machine::Reboot(machine_.Root());
    ASSERT_TRUE(rebooted) << rebooted.error().Message();
    EXPECT_FALSE(Exists(c.root)) << c.root;
    EXPECT_TRUE(Exists(c.remains)) << c.root;
  }
}

}  // namespace
}  // namespace uninstall
