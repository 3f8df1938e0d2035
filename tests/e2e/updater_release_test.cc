// Runs of ZarvoUpdate against a release server at the built-in address: the
// whole life of the client on one machine (a standard user's -install has the
// elevated maintenance download a build, bring Current up, create the tasks
// and start the user's application; -uninstall, run twice, ends 0 both times;
// after the reboot nothing of the client is left), a maintenance that
// updates the updater and runs again (or cannot), and a first install that
// finds no build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "platform/taskscheduler.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/version.h"
#include "testing/builtin_release.h"
#include "testing/crash_reports.h"
#include "testing/in_order.h"
#include "testing/records.h"
#include "testing/scoped_env.h"
#include "testing/updater_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace {

namespace stdfs = std::filesystem;
namespace winreg = platform::registry;
namespace ts = platform::taskscheduler;
using namespace std::chrono_literals;
using testing_support::InOrder;
using testing_support::UpdaterVersion;
using testing_support::UpdaterMachine;

const whitelabels::Whitelabel& Brand() { return whitelabels::CurrentConfig(); }

bool KeyExists(winreg::Root hive, const std::string& path) {
  return winreg::Key::OpenKey(hive, path, winreg::KEY_READ).has_value();
}

std::string AppdataBrandFolder(const std::string& user) {
  return "C:\\Users\\" + user + "\\AppData\\Roaming\\" + Brand().DataFolderName();
}

TEST(UpdaterLife, InstalledClientIsUninstalledTwiceWithZeroAndGoneAfterTheReboot) {
  const UpdaterMachine machine;
  const auto& paths = machine.Paths();
  const tavrilon::core::Version version{26, 8, 7, 1};
  testing_support::BuiltinRelease release(machine.Machine());
  release.Publish(version);
  // No newer updater: the maintenance goes on after its self-update step.
  ASSERT_NO_FATAL_FAILURE(release.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER));
  ASSERT_NO_FATAL_FAILURE(release.Start());

  // A standard user's install: the elevated maintenance does the work.
  const auto install = machine.Run(machine.Alice(), {"-install"}, false);
  EXPECT_EQ(install.code, 0);
  ASSERT_TRUE(machine.WaitForRunsToEnd("Maintenance completed, no changes made"))
      << ::testing::PrintToString(machine.LogLines());
  EXPECT_TRUE(InOrder(machine.LogLines(), {"Starting DoInstall", "install.download.done",
                                                "Maintenance - Apply Update - Starting", "Maintenance - Completed"}));

  const std::string data = paths.data;
  const std::string brand_folder = "C:\\Program Files\\" + Brand().DataFolderName();
  for (const std::string& file :
       {data + "\\" + version.String() + ".json", data + "\\Current.json", paths.current_exe, paths.zarvod_exe}) {
    EXPECT_TRUE(stdfs::exists(machine.Machine().Host(file))) << file;
  }
  // Started through the de-elevation launcher, which does not wait for it.
  std::vector<nlohmann::json> started;
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return !(started = testing_support::AppJournal(machine.Machine(), "alice", "start")).empty(); }, 20s))
      << "alice's application was started from Current";
  EXPECT_EQ(started[0]["image"], paths.current_exe);
  EXPECT_TRUE(stdfs::exists(machine.Machine().Host(AppdataBrandFolder("alice"))));
  // Another profile's brand folder, as the client leaves it for bob.
  machine.Machine().WriteFile(AppdataBrandFolder("bob") + "\\settings.json", "{}");

  const std::string brand_root = Brand().RegistryServiceDiscoveryRoot();
  const std::string task_folder = "\\" + Brand().DataFolderName();
  machine.Machine().RunAs(machine.AliceSid(), true);
  {
    auto scheduler = ts::Connect();
    ASSERT_TRUE(scheduler) << scheduler.error().Message();
    EXPECT_TRUE(scheduler->GetTask(task_folder + "\\Maintain")) << "the tasks were created";
  }
  EXPECT_TRUE(KeyExists(winreg::HKLM, brand_root + "\\" + std::string(reg::layout::kUpdateKey)));
  EXPECT_TRUE(KeyExists(winreg::HKCU, brand_root + "\\" + std::string(reg::layout::kWhereAreYouKey)));

  // Uninstalled twice: the second run finds what the first removed gone.
  for (int run = 1; run <= 2; ++run) {
    const auto uninstall = machine.Run(machine.Alice(true), {"-uninstall"});
    EXPECT_EQ(uninstall.code, 0) << "run " << run << ": " << uninstall.output;
    EXPECT_EQ(machine.CountLines("Uninstall complete!"), static_cast<std::size_t>(run));
  }
  EXPECT_TRUE(InOrder(
      machine.LogLines(),
      {"Shutdown app for all users", "Remove all tasks", "Scheduled " + paths.root + " for deletion on reboot",
       "Uninstall complete!", "Unable to delete scheduled tasks =>", "Uninstall complete!"}));
  EXPECT_FALSE(testing_support::AppJournal(machine.Machine(), "alice", "exit").empty())
      << "alice's application was asked to shut down";

  auto deleted = platform::machine::Reboot(machine.Machine().Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();

  for (const std::string& gone :
       {brand_folder, paths.root, data, AppdataBrandFolder("alice"), AppdataBrandFolder("bob")}) {
    EXPECT_FALSE(stdfs::exists(machine.Machine().Host(gone))) << gone;
  }
  {
    auto scheduler = ts::Connect();
    ASSERT_TRUE(scheduler) << scheduler.error().Message();
    EXPECT_FALSE(scheduler->GetFolder(task_folder)) << "the task folder is gone";
  }
  EXPECT_FALSE(KeyExists(winreg::HKLM, brand_root));
  EXPECT_FALSE(KeyExists(winreg::HKCU, brand_root));
}

// A newer bootstrapper updates the updater: the run ends, and the maintenance
// runs again through alice's Update task, which starts at attempt count 0
// whatever count the run had.
TEST(UpdaterSelfUpdate, MaintenanceThatUpdatedTheUpdaterRunsAgainThroughTheUpdateTaskFromCountZero) {
  const UpdaterMachine machine;
  const stdfs::path calls = machine.Machine().Root() / "bootstrapper-calls.jsonl";
  const testing_support::ScopedEnv record("FAKE_BOOTSTRAPPER_CALLS", calls.string());
  tavrilon::core::Version newer = UpdaterVersion();
  newer.build += 1;
  testing_support::BuiltinRelease release(machine.Machine());
  ASSERT_NO_FATAL_FAILURE(release.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER, newer));
  ASSERT_NO_FATAL_FAILURE(release.Start());
  machine.RegisterUpdateTask();

  // Elevated, as the install's and the fallback's maintenance runs: the
  // bootstrapper's folder is made for Administrators and SYSTEM only.
  const auto ran = machine.Run(machine.Alice(true), {"-maintain", "-attempts", "2"}, false);
  EXPECT_EQ(ran.code, 0);
  // The re-run would update the updater again and run on: it is ended once started.
  ASSERT_TRUE(testing_support::WaitFor([&] { return machine.UpdaterLaunches().size() >= 2; }, 60s))
      << ::testing::PrintToString(machine.LogLines());
  machine.EndRuns();

  EXPECT_TRUE(InOrder(machine.LogLines(), {"Maintenance - Self-Update - Starting",
                                               "updateself new version " + UpdaterVersion().String(),
                                               "Completed zarvoupdate.self",
                                               "Maintenance completed, changes requiring restart were made"}));
  EXPECT_EQ(machine.CountLines("Rerunning maintenance"), 0u) << "the Update task ran";
  const auto runs = machine.UpdaterLaunches();
  EXPECT_EQ(runs[1]["args"], nlohmann::json({"-update"}));
  EXPECT_EQ(runs[1]["sid"], machine.AliceSid());
  const auto bootstrapper = testing_support::ReadJsonLines(calls);
  ASSERT_FALSE(bootstrapper.empty());
  EXPECT_EQ(bootstrapper[0]["args"], nlohmann::json({"-q", "-silent", "-norestart", "/forcedecision",
                                                      "REBOOT=ReallySuppress", "MSIRESTARTMANAGERCONTROL=Disable"}));
  EXPECT_TRUE(stdfs::exists(machine.Machine().Host(UpdaterMachine::ProgramData() + "\\selfupdate.txt")));
}

// A copy of the updater run under another name than its own (a second
// download in alice's Downloads folder): it starts <folder>\<WindowsUpdaterName>
// again, which is not there.
std::string RenamedCopy(const UpdaterMachine& machine) {
  std::string name = Brand().WindowsUpdaterName();
  name.insert(name.rfind('.'), " (1)");
  const std::string copy = "C:\\Users\\alice\\Downloads\\" + name;
  machine.InstallUpdaterCopy(copy);
  return copy;
}

// After the updater was updated its maintenance runs again, through alice's
// Update task and then directly; when neither starts, the run ends with 1.
TEST(UpdaterSelfUpdate, RerunThatCanBeStartedNeitherThroughTheTaskNorDirectlyEndsWithOne) {
  const UpdaterMachine machine;
  tavrilon::core::Version newer = UpdaterVersion();
  newer.build += 1;
  testing_support::BuiltinRelease release(machine.Machine());
  ASSERT_NO_FATAL_FAILURE(release.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER, newer));
  ASSERT_NO_FATAL_FAILURE(release.Start());
  const std::string copy = RenamedCopy(machine);  // and alice has no Update task

  const auto ran = machine.RunProgram(copy, machine.Alice(true), {"-maintain"}, false);
  EXPECT_EQ(ran.code, 1) << ::testing::PrintToString(machine.LogLines());
  EXPECT_TRUE(InOrder(machine.LogLines(),
                      {"Completed zarvoupdate.self", "Maintenance completed, changes requiring restart were made",
                       "Rerunning maintenance via Scheduled Task failed =>",
                       "Attempting to run as current user:", "Unable to run as current user",
                       "Rerunning maintenance failed =>", "Error exit code:1"}))
      << ::testing::PrintToString(machine.LogLines());
}

// The first install inside a maintenance run finds no build on the channel:
// it reports the error, shows it for 30 s and ends the process with 1 itself,
// before the entry's own exit line.
TEST(UpdaterFirstInstall, FailingFirstInstallIsReportedAndEndsTheMaintenanceRunWithOne) {
  const UpdaterMachine machine;
  testing_support::BuiltinRelease release(machine.Machine());
  ASSERT_NO_FATAL_FAILURE(release.PublishBootstrapper(ZARVO_FAKE_BOOTSTRAPPER));  // nothing for the self-update
  ASSERT_NO_FATAL_FAILURE(release.Start());
  const auto crashes = testing_support::StartCrashSink();
  ASSERT_TRUE(crashes);

  const auto ran = machine.Run(machine.Alice(true), {"-maintain"}, false);
  EXPECT_EQ(ran.code, 1);
  const auto lines = machine.LogLines();
  EXPECT_TRUE(InOrder(lines, {"Maintenance - Install - Starting", "Starting DoInstall",
                              "Unable to get application metadata: ", "Did not completed?!?!", "Fatal error"}))
      << ::testing::PrintToString(lines);
  for (const char* text : {"Maintenance failed", "Error exit code", "Install failed =>"}) {
    EXPECT_EQ(machine.CountLines(text), 0u) << text;
  }
  EXPECT_FALSE(stdfs::exists(machine.Machine().Host(machine.Paths().current_exe)));
  // Sent while the error is shown, before the process ends.
  const auto reports = testing_support::CrashReports(*crashes, 1);
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports[0].level, "error");
  EXPECT_EQ(machine.CountLines("Unable to get application metadata: " + reports[0].text), 1u) << reports[0].text;
}

}  // namespace
