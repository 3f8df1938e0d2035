// The launch operations run from a program placed as the updater on a scratch
// simulated machine, with the stand-ins of the launcher, the restarter, the
// bootstrapper and the desktop application.
#include "update/windows/zarvoupdate/launch/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch_fixture.h"

namespace zarvoupdate {
namespace {

using testing_support::LaunchFixture;

class LaunchApplicationTest : public LaunchFixture {
 protected:
  LaunchApplicationTest() {
    Install(ZARVO_MOLVEST, Root() + "\\Molvest.exe");
    Install(ZARVO_FAKE_PROCESS, App());
    RegisterDiscovery();
  }
};

TEST_F(LaunchApplicationTest, NoRunningAppRemovesStaleRecordsAndStartsTheAppWithoutArgument) {
  WriteRecord("windowsapp", 999999, 1);
  WriteRecord("zarvod", 999998, 2);
  auto report = RunProbe(Alice(), false, {"launch-app", "false"});
  EXPECT_EQ(report["error"], "");

  auto molvest = WaitForCalls(Root() + "\\Molvest.exe", 1);
  ASSERT_EQ(molvest.size(), 1u);
  EXPECT_EQ(molvest[0]["args"], nlohmann::json::array({"\\\\?\\" + App(), ""}));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "windowsapp"));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "zarvod"));

  auto app = WaitForCalls(App(), 1);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0]["args"], nlohmann::json::array());
  EXPECT_EQ(app[0]["env"]["ZARVO_SID"], Alice());
  EXPECT_EQ(app[0]["env"]["ZARVO_ELEVATED"], "0");
}

TEST_F(LaunchApplicationTest, RunningAppLeavesRecordsAloneAndStartsTheAppActive) {
  auto running = StartDesktopApp();
  WriteRecord("zarvod", 999998, 2);
  // Even an elevated updater starts the application de-elevated.
  auto report = RunProbe(Alice(), true, {"launch-app", "true"});
  EXPECT_EQ(report["error"], "");
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "zarvod"));

  auto app = WaitForCalls(App(), 1);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0]["args"], nlohmann::json::array({"--active"}));
  EXPECT_EQ(app[0]["env"]["ZARVO_ELEVATED"], "0");
}

TEST_F(LaunchApplicationTest, MissingDiscoveryKeyStillStartsTheApp) {
  RemoveDiscoveryKey();
  WriteRecord("windowsapp", 999999, 1);
  auto report = RunProbe(Alice(), false, {"launch-app", "false"});
  EXPECT_EQ(report["error"], "");
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "windowsapp")) << "nothing is validated";
  EXPECT_EQ(WaitForCalls(App(), 1).size(), 1u);
}

TEST_F(LaunchApplicationTest, MissingLauncherIsTheError) {
  std::filesystem::remove(machine_.Host(Root() + "\\Molvest.exe"));
  auto report = RunProbe(Alice(), false, {"launch-app", "false"});
  EXPECT_EQ(report["code"], 2);
  EXPECT_TRUE(HasLine(report, "Unable to run as unadmin The system cannot find the file specified."));
  EXPECT_TRUE(HasLine(report, "Failed to launch in user context: The system cannot find the file specified."));
}

class StartsTest : public LaunchFixture {};

TEST_F(StartsTest, ArgumentsWithBlanksAndQuotesArriveWholeThroughEveryStart) {
  const std::string target = "C:\\Tools\\target.exe";
  Install(ZARVO_FAKE_PROCESS, target);
  Install(ZARVO_MOLVEST, Root() + "\\Molvest.exe");
  const std::vector<std::string> args = {"plain", "with blank", "say \"hi\"", "trail\\"};

  std::vector<std::string> command = {"unadmin", target};
  command.insert(command.end(), args.begin(), args.end());
  EXPECT_EQ(RunProbe(Alice(), false, command)["error"], "");
  command[0] = "current";
  EXPECT_EQ(RunProbe(Alice(), false, command)["error"], "");

  auto calls = WaitForCalls(target, 2);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call["args"], nlohmann::json(args));
}

TEST_F(StartsTest, RunAsCurrentKeepsTheUpdatersIdentityAndLogs) {
  const std::string target = "C:\\Tools\\target.exe";
  Install(ZARVO_FAKE_PROCESS, target);
  auto report = RunProbe(Alice(), true, {"current", target, "-x"});
  EXPECT_TRUE(HasLine(report, "Attempting to run as current user: C:\\Tools\\target.exe [-x]"));
  EXPECT_TRUE(HasLine(report, "Run as current user success"));
  auto calls = WaitForCalls(target, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["env"]["ZARVO_ELEVATED"], "1");
  auto launch = LastLaunch();
  EXPECT_EQ(launch["hidden"], true);
  EXPECT_EQ(launch["exe"], "\\\\?\\" + target);

  auto missing = RunProbe(Alice(), false, {"current", "C:\\Tools\\missing.exe"});
  EXPECT_EQ(missing["code"], 2);
  EXPECT_TRUE(HasLine(missing, "Unable to run as current user The system cannot find the file specified."));
}

class WaitedTest : public LaunchFixture {};

TEST_F(WaitedTest, BootstrapperGetsTheSixArgumentsAndItsExitCodeCounts) {
  const std::string boot = "C:\\Windows\\Temp\\boot strap\\setup.exe";
  Install(ZARVO_FAKE_PROCESS, boot);
  auto report = RunProbe(Alice(), true, {"exec-update", boot});
  EXPECT_EQ(report["error"], "");
  const std::vector<std::string> six = {"-q", "-silent", "-norestart", "/forcedecision", "REBOOT=ReallySuppress",
                                        "MSIRESTARTMANAGERCONTROL=Disable"};
  auto calls = Calls(boot);
  ASSERT_EQ(calls.size(), 1u) << "awaited: the call is recorded before the operation returns";
  EXPECT_EQ(calls[0]["args"], nlohmann::json(six));
  EXPECT_TRUE(HasLine(report, "Attempting [\\\\?\\" + boot +
                                  " -q -silent -norestart /forcedecision REBOOT=ReallySuppress "
                                  "MSIRESTARTMANAGERCONTROL=Disable]"));
  EXPECT_TRUE(HasLine(report, "Completed zarvoupdate.self"));
  EXPECT_EQ(LastLaunch()["hidden"], true);
}

TEST_F(WaitedTest, FailuresOfTheWaitedProgramsAreReturnedWithTheirCode) {
  const std::string restarter = Root() + "\\Vexrandil.exe";
  // Missing: never ran.
  auto missing = RunProbe(Alice(), false, {"restart-explorer"});
  EXPECT_EQ(missing["code"], 2);
  EXPECT_TRUE(HasLine(missing, "Running " + restarter));
  EXPECT_TRUE(HasLine(missing, "err: The system cannot find the file specified.  code: -1"));

  Install(ZARVO_VEXRANDIL, restarter);
  auto ok = RunProbe(Alice(), false, {"restart-explorer"});
  EXPECT_EQ(ok["error"], "");
  EXPECT_TRUE(HasLine(ok, "Completed ok"));
  ASSERT_EQ(Calls(restarter).size(), 1u);
  EXPECT_EQ(Calls(restarter)[0]["args"], nlohmann::json::array());

  std::ofstream(machine_.Host(restarter).string() + ".exitcode") << 7;
  auto failed = RunProbe(Alice(), false, {"restart-explorer"});
  EXPECT_EQ(failed["error"], "exit status 7");
  EXPECT_TRUE(HasLine(failed, "err: exit status 7  code: 7"));

  const std::string boot = "C:\\Tools\\setup.exe";
  Install(ZARVO_FAKE_PROCESS, boot);
  std::filesystem::remove(machine_.Host(boot));
  auto boot_missing = RunProbe(Alice(), false, {"exec-update", boot});
  EXPECT_TRUE(HasLine(boot_missing, "Error running zarvoupdate.self The system cannot find the file specified."));
}

TEST_F(WaitedTest, EveryCallSendsItsRemoteEventWithItsError) {
  Install(ZARVO_VEXRANDIL, Root() + "\\Vexrandil.exe");
  auto sink = StartEventSink();
  RunProbe(Alice(), false, {"--events", sink->Url(), "restart-explorer"});
  RunProbe(Alice(), false, {"--events", sink->Url(), "exec-update", Root() + "\\missing.exe"});
  RunProbe(Alice(), false, {"--events", sink->Url(), "launch-app", "false"});  // no Molvest.exe
  auto events = sink->WaitForRecords(3);
  ASSERT_EQ(events.size(), 3u);
  const std::string missing = "The system cannot find the file specified.";
  EXPECT_EQ(events[0]["json"]["Name"], "DoRestartExplorer");
  EXPECT_FALSE(events[0]["json"].contains("Error")) << events[0]["json"].dump();
  EXPECT_EQ(events[1]["json"]["Name"], "ExecZarvoUpdateUpdate");
  EXPECT_EQ(events[1]["json"]["Error"], missing);
  EXPECT_EQ(events[2]["json"]["Name"], "LaunchApplication");
  EXPECT_EQ(events[2]["json"]["Error"], missing);
}

}  // namespace
}  // namespace zarvoupdate
