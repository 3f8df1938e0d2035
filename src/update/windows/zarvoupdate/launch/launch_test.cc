// The launch operations run from a program placed as the updater on a scratch
// simulated machine, with the stand-ins of the launcher, the restarter, the
// bootstrapper and the desktop application.
#include "update/windows/zarvoupdate/launch/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/windows/zarvoupdate/launch/testing/launch_fixture.h"
#include "platform/security.h"
#include "simcontrol/security.h"

namespace launch {
namespace {

using testing_support::LaunchFixture;

// Sets up the complete chain for LaunchApplication: launcher, application and discovery key. A
// test then takes away or adds the one piece it is about.
class LaunchApplicationTest : public LaunchFixture {
 protected:
  LaunchApplicationTest() {
    Install(ZARVO_MOLVEST, Root() + "\\Molvest.exe");
    Install(ZARVO_FAKE_PROCESS, App());
    RegisterDiscovery();
  }
};

// The pids are meant to match no running process, so both records count as stale; the last operand
// of WriteRecord is the port.
TEST_F(LaunchApplicationTest, NoRunningAppRemovesStaleRecordsAndStartsTheAppWithoutArgument) {
  WriteRecord("windowsapp", 999999, 1);
  WriteRecord("zarvod", 999998, 2);
  auto report = RunProbe(Alice(), false, {"launch-app", "false"});
  EXPECT_EQ(report["error"], "");

  // The launcher is started without waiting, so the probe can end before Molvest.exe has recorded
  // its call; hence WaitForCalls and not Calls. The empty second argument is the argument text,
  // which the application must see as no argument.
  auto molvest = WaitForCalls(Root() + "\\Molvest.exe", 1);
  ASSERT_EQ(molvest.size(), 1u);
  EXPECT_EQ(molvest[0]["args"], nlohmann::json::array({"\\\\?\\" + App(), ""}));
  // No wait is needed here: LaunchApplication removes the records before it starts anything, and
  // RunProbe returns only after the probe has ended.
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "windowsapp"));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(DiscoveryDir()) / "zarvod"));

  auto app = WaitForCalls(App(), 1);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0]["args"], nlohmann::json::array());
  EXPECT_EQ(app[0]["env"]["ZARVO_SID"], Alice());
  EXPECT_EQ(app[0]["env"]["ZARVO_ELEVATED"], "0");
}

TEST_F(LaunchApplicationTest, RunningAppLeavesRecordsAloneAndStartsTheAppActive) {
  // Returns once the "windowsapp" record is published, so the probe finds a running application.
  // The dead "zarvod" record written next must then survive, because records are cleaned only when
  // no application runs.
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
  // Undoes the constructor's registration. WriteRecord goes straight to the folder and not through
  // the key, so the stale record exists, and its survival shows that the clean-up was skipped
  // while the start went on.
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
  // Code 2 is the Windows "file not found" error, passed up unchanged. It is logged twice on the
  // way, by the launcher call and then by RunAsUnAdmin, and HasLine compares whole lines, so both
  // texts must match exactly.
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
  // Only the operation changes, so both starts append to the record of the same target. Neither
  // start is awaited, but the order of the two calls does not matter since both must carry the
  // same arguments.
  command[0] = "current";
  EXPECT_EQ(RunProbe(Alice(), false, command)["error"], "");

  auto calls = WaitForCalls(target, 2);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call["args"], nlohmann::json(args));
}

TEST_F(StartsTest, UserContextIsTheSessionsUserNotElevatedWhoeverAsks) {
  const std::string target = "C:\\Tools\\target.exe";
  Install(ZARVO_FAKE_PROCESS, target);
  Install(ZARVO_MOLVEST, Root() + "\\Molvest.exe");
  // Logon yields the number of the new session, which the third row uses both as the caller's
  // session and as the one where the program must land.
  auto bob_session = platform::security::Logon(machine_.Root(), "bob");
  ASSERT_TRUE(bob_session) << bob_session.error().Message();
  struct Row {
    std::string sid;
    bool elevated;
    std::uint32_t session;
    std::string started_sid;  // whose desktop the program lands on
    std::uint32_t started_session;
  };
  const Row rows[] = {
      {Alice(), true, 1, Alice(), 1},
      {platform::machine::kSystemSid, true, 0, Alice(), 1},  // the console user
      // An administrator's credentials given at a standard user's prompt: the
      // program starts as the user whose desktop it is.
      {Alice(), true, *bob_session, Sid("bob"), *bob_session},
  };
  // The calls of all rows pile up in one record, so row i waits for i + 1 calls and reads
  // calls[i]: the third row (i = 2) waits for three and checks calls[2]. Waiting inside the loop
  // keeps the calls in row order.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    auto report = RunProbe(row.sid, row.elevated, {"unadmin", target, "-x"}, row.session);
    EXPECT_TRUE(HasLine(report, "Attempting to launch in user context: " + target + " -x"));
    EXPECT_TRUE(HasLine(report, "Attempting to unadmin: " + target + " -x"));
    auto calls = WaitForCalls(target, i + 1);
    ASSERT_EQ(calls.size(), i + 1) << row.sid;
    EXPECT_EQ(calls[i]["env"]["ZARVO_SID"], row.started_sid) << i;
    EXPECT_EQ(calls[i]["env"]["ZARVO_ELEVATED"], "0") << i;
    EXPECT_EQ(calls[i]["env"]["ZARVO_SESSION"], std::to_string(row.started_session)) << i;
  }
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

  // A start that fails is reported at once by CreateProcess, so this error is known although
  // RunAsCurrent does not wait for programs.
  auto missing = RunProbe(Alice(), false, {"current", "C:\\Tools\\missing.exe"});
  EXPECT_EQ(missing["code"], 2);
  EXPECT_TRUE(HasLine(missing, "Unable to run as current user The system cannot find the file specified."));
}

class ElevatedTest : public LaunchFixture {
 protected:
  // Stores the answer to the consent prompt in the saved machine description, where the next probe
  // process finds it; call it before RunProbe. A failed ASSERT_TRUE leaves only this helper, not
  // the calling test.
  void SetConsent(const std::string& answer) const {
    auto info = platform::machine::Load(machine_.Root());
    ASSERT_TRUE(info);
    info->consent = answer;
    ASSERT_TRUE(platform::machine::Save(machine_.Root(), *info));
  }
};

TEST_F(ElevatedTest, SessionTokenFirstThenConsentPrompt) {
  // The rows below name session 2 literally, so this logon has to come first and be the only one;
  // alice already holds session 1.
  ASSERT_TRUE(platform::security::Logon(machine_.Root(), "bob"));  // session 2, a standard account
  const std::string target = Root() + "\\target.exe";
  Install(ZARVO_FAKE_PROCESS, target);
  const std::string system = platform::machine::kSystemSid;
  // The message nests the failures of each layer. An ordinary caller gets it whether elevated
  // start then succeeds or not, so the first two rows share it and differ only in the consent
  // answer.
  const std::string no_privilege =
      "Failed to launch elevated with active session token: failed to get current user token: "
      "WTSQueryUserToken failed: A required privilege is not held by the client.";
  struct Row {
    std::string caller;
    bool elevated;
    std::uint32_t session;
    const char* consent;
    std::string runs_as;  // empty: nothing starts
    std::string line;     // a line the call logs
    std::string last;     // its last line
  };
  // The SYSTEM rows keep consent at "deny" on purpose: a start that succeeds there cannot have
  // depended on the prompt. The session number alone decides between alice's token (1), no token
  // (0) and bob's token, which is not elevated (2).
  const Row rows[] = {
      {Alice(), false, 1, "deny", "", no_privilege,
       "Fallback ShellExecute runas failed: The operation was canceled by the user."},
      {Alice(), false, 1, "allow", Alice(), no_privilege, "Run as admin success with ShellExecute fallback"},
      // The maintenance task in a user's session: her full token, no prompt.
      {system, true, 1, "deny", Alice(), "Attempting to run as admin: " + target + " [with blank say \"hi\"] "
       "isSystem: true isElevated: true", "Run as admin success with active session token"},
      // Nobody in session 0: the prompt, which SYSTEM does not need.
      {system, true, 0, "deny", system,
       "Failed to launch elevated with active session token: failed to get current user token: "
       "WTSQueryUserToken failed: An attempt was made to reference a token that does not exist.",
       "Run as admin success with ShellExecute fallback"},
      // A standard user's token is never reported as an elevated start.
      {system, true, 2, "deny", system,
       "Failed to launch elevated with active session token: session token is not elevated: A specified logon "
       "session does not exist. It may already have been terminated.",
       "Run as admin success with ShellExecute fallback"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caller + " session " + std::to_string(row.session) + " consent " + row.consent);
    SetConsent(row.consent);
    // Clears the calls of the row before, so that each started row expects exactly one. Counting
    // on as i + 1 would not work here, because the first row starts nothing.
    std::filesystem::remove(machine_.Host(target).string() + ".calls.jsonl");
    auto report = RunProbe(row.caller, row.elevated, {"admin", target, "with blank", "say \"hi\""}, row.session);
    EXPECT_TRUE(HasLine(report, row.line));
    // The last line tells which way the call ended, so a fallback after a failed session token
    // cannot pass for a direct success.
    EXPECT_EQ(report["log"].back(), row.last);
    if (row.runs_as.empty()) {
      EXPECT_EQ(report["code"], 1223);
      // Nothing was started, so WaitForCalls would use up its 10 seconds and then fail.
      continue;
    }
    EXPECT_EQ(report["error"], "");
    auto calls = WaitForCalls(target, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], nlohmann::json({"with blank", "say \"hi\""}));
    EXPECT_EQ(calls[0]["env"]["ZARVO_SID"], row.runs_as);
    EXPECT_EQ(calls[0]["env"]["ZARVO_ELEVATED"], "1");
  }
}

TEST_F(ElevatedTest, TokenTestsTellSystemFromAnElevatedAdministrator) {
  struct Row {
    std::string sid;
    bool elevated;
    bool is_system, is_admin;
  };
  // Only SYSTEM passes both tests. Alice's rows differ in elevation alone, which must change
  // is_admin and leave is_system false.
  const Row rows[] = {
      {platform::machine::kSystemSid, true, true, true},
      {Alice(), true, false, true},
      {Alice(), false, false, false},
  };
  for (const auto& row : rows) {
    // SYSTEM runs in session 0 and alice in session 1, where she is logged on.
    auto report = RunProbe(row.sid, row.elevated, {"tokens"}, row.sid == platform::machine::kSystemSid ? 0 : 1);
    EXPECT_EQ(report["isSystem"], row.is_system) << row.sid;
    EXPECT_EQ(report["isRunningAsAdmin"], row.is_admin) << row.sid;
  }
}

class WaitedTest : public LaunchFixture {};

TEST_F(WaitedTest, BootstrapperGetsTheSixArgumentsAndItsExitCodeCounts) {
  // The folder has a blank in its name, so the program path must be quoted in the command line.
  // The logged command is merely joined with blanks and shows the path unquoted.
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
  // Deleting the program again makes exec-update fail at the start and not through an exit code.
  std::filesystem::remove(machine_.Host(boot));
  auto boot_missing = RunProbe(Alice(), false, {"exec-update", boot});
  EXPECT_TRUE(HasLine(boot_missing, "Error running zarvoupdate.self The system cannot find the file specified."));
}

// A program that ran and ended but whose exit code cannot be read has not
// succeeded.
TEST_F(WaitedTest, UnreadableExitCodeIsAFailure) {
  const std::string boot = "C:\\Tools\\setup.exe";
  Install(ZARVO_FAKE_PROCESS, boot);
  Install(ZARVO_VEXRANDIL, Root() + "\\Vexrandil.exe");
  struct Row {
    std::vector<std::string> operands;
    const char* line;
    const char* success_line;
  };
  const Row rows[] = {
      {{"exec-update", boot}, "Error running zarvoupdate.self exit status unknown", "Completed zarvoupdate.self"},
      {{"restart-explorer"}, "err: exit status unknown  code: -1", "Completed ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operands[0]);
    // The probe looks for this option only ahead of the operation, so it must come first. With
    // SIGCHLD ignored the system reaps the child itself and no exit status is left to read.
    std::vector<std::string> operands = {"--lose-exit-codes"};
    operands.insert(operands.end(), row.operands.begin(), row.operands.end());
    auto report = RunProbe(Alice(), false, operands);
    EXPECT_EQ(report["error"], "exit status unknown");
    EXPECT_TRUE(HasLine(report, row.line));
    // Counts by hand because HasLine records a test failure when a line is absent, which is the
    // wanted outcome here.
    EXPECT_EQ(std::count(report["log"].begin(), report["log"].end(), row.success_line), 0);
  }
  // Shows that the error came from the lost exit code and not from a failed start.
  EXPECT_EQ(Calls(boot).size(), 1u) << "the bootstrapper ran";
}

TEST_F(WaitedTest, EveryCallSendsItsRemoteEventWithItsError) {
  Install(ZARVO_VEXRANDIL, Root() + "\\Vexrandil.exe");
  auto sink = StartEventSink();
  // Each probe is a new process and SetTemplate lasts only for that process, so the sink's address
  // has to be given on every run. The probes run one after another, and the checks below expect
  // the events in that order.
  RunProbe(Alice(), false, {"--events", sink->Url(), "restart-explorer"});
  RunProbe(Alice(), false, {"--events", sink->Url(), "exec-update", Root() + "\\missing.exe"});
  RunProbe(Alice(), false, {"--events", sink->Url(), "launch-app", "false"});  // no Molvest.exe
  auto events = sink->WaitForRecords(3);
  ASSERT_EQ(events.size(), 3u);
  const std::string missing = "The system cannot find the file specified.";
  // The name is that of the launch function, since each operation creates its own event from the
  // template. A success carries no "Error" member at all, not an empty one.
  EXPECT_EQ(events[0]["json"]["Name"], "DoRestartExplorer");
  EXPECT_FALSE(events[0]["json"].contains("Error")) << events[0]["json"].dump();
  EXPECT_EQ(events[1]["json"]["Name"], "ExecZarvoUpdateUpdate");
  EXPECT_EQ(events[1]["json"]["Error"], missing);
  EXPECT_EQ(events[2]["json"]["Name"], "LaunchApplication");
  EXPECT_EQ(events[2]["json"]["Error"], missing);
}

}  // namespace
}  // namespace launch
