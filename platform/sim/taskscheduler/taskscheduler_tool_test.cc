// zarvo-machine's tasks, task list, task run, task show, fire and clock commands, through the real executable.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/taskscheduler.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/clock.h"
#include "simcontrol/taskscheduler.h"
#include "testing/wait_for.h"

namespace platform::taskscheduler {
namespace {

// Runs the machine tool as a child process and checks its exit codes and printed text against
// tasks that the tests register in this process. SetUp installs the program and registers two
// tasks on the fixture's machine; a test may add its own through ConnectAsOperator before it calls
// Tool with the same root. That directory is the state both sides work on, so a registration has
// to succeed before a command can show it. Tool waits for its command to end, which keeps the
// steps of a test in order.
constexpr const char* kApp = "C:\\Program Files\\Zarvo\\ZarvoUpdate.exe";

// What one command left behind. The -1 lies outside the range of real exit codes, so no expected
// 0, 1 or 2 can match a command that did not exit normally.
struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and error
};

class TaskToolTest : public testing_fixture::MachineTest {
 protected:
  // A failed ASSERT here also keeps the test body from running. The two tasks differ in trigger
  // and principal, so that the fire test can tell which of them an event started.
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

  // The arguments reach the shell as they are, so callers quote whatever holds backslashes or
  // spaces. Each call overwrites the same tool.out, and since std::system returns only when the
  // command has ended, the text read back is that of this run alone.
  Outcome Tool(const std::string& args) const {
    auto out = machine_.Root() / "tool.out";
    // The order of the redirections matters: 2>&1 comes after the file, so that errors land in it
    // too. The other way round they would go to the test's own output.
    auto command = fmt::format("'{}' {} >'{}' 2>&1", ZARVO_MACHINE_TOOL, args, out.string());
    int status = std::system(command.c_str());
    std::ostringstream text;
    text << std::ifstream(out).rdbuf();
    // std::system gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
    // from which WEXITSTATUS takes the 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }

  // Single quotes keep the shell from splitting or expanding the path when it is joined into an
  // argument string.
  [[nodiscard]] std::string Dir() const { return "'" + machine_.Root().string() + "'"; }
};

TEST_F(TaskToolTest, ListsRunsAndFiresTasks) {
  auto listed = Tool("tasks " + Dir());
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  // The tool prints logon type and run level as numbers: 5 and 1 are what kLogonServiceAccount and
  // kRunLevelHighest from SetUp come out as.
  EXPECT_NE(listed.output.find("\\Zarvo\\Maintain principal=SYSTEM logon=5 runlevel=1 triggers=[boot]"),
            std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("\\Zarvo\\" + alice_ + "\\Autostart principal=" + alice_), std::string::npos)
      << listed.output;

  // Past the C++ escapes the shell sees '\Zarvo\Maintain'; without the single quotes it would eat
  // the backslashes.
  auto run = Tool("task run " + Dir() + " '\\Zarvo\\Maintain'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Only the start of the line is compared, as the pid differs from run to run.
  EXPECT_TRUE(run.output.starts_with("\\Zarvo\\Maintain started pid=")) << run.output;

  auto missing = Tool("task run " + Dir() + " '\\Zarvo\\Missing'");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("The system cannot find the file specified."), std::string::npos) << missing.output;

  // A logon must start the task with the logon trigger and leave the boot task alone, hence the
  // check below that Maintain is not mentioned.
  auto fired = Tool("fire " + Dir() + " logon alice");
  EXPECT_EQ(fired.exit_code, 0) << fired.output;
  EXPECT_TRUE(fired.output.starts_with("\\Zarvo\\" + alice_ + "\\Autostart started pid=")) << fired.output;
  EXPECT_EQ(fired.output.find("Maintain"), std::string::npos) << fired.output;

  // A word that is no event is an error of the command line and exits with 2, while a task that
  // does not exist exits with 1.
  EXPECT_EQ(Tool("fire " + Dir() + " reboot").exit_code, 2);
}

TEST_F(TaskToolTest, ShowsEveryFieldOfOneTaskAsTheSchedulersXml) {
  auto service = ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service);
  TaskDefinition full;
  // The author holds an ampersand and angle brackets, so that the expected text proves they are
  // escaped. The XML puts the date first, though it is the last value here, and adds a URI taken
  // from the registered path.
  full.registration_info = {"Zarvo & Co <AS>", "Keeps Zarvo current", "Zarvo source", "2026-03-01T10:00:00"};
  full.principal = {"SYSTEM", "", kLogonServiceAccount, kRunLevelHighest};
  full.triggers.push_back(Trigger{.type = TriggerType::Boot});
  // Sets many optional fields at once, so that each has its element in the expected text. The boot
  // trigger above sets none of them and is expected to show just Enabled, which covers the
  // elements that are left out.
  full.triggers.push_back(Trigger{.type = TriggerType::Daily,
                                  .enabled = false,
                                  .start_boundary = "2026-03-01T10:15:00",
                                  .end_boundary = "2026-04-01T00:00:00",
                                  .execution_time_limit = "PT1H",
                                  .repetition_interval = "PT5M",
                                  .repetition_duration = "PT30M",
                                  .days_interval = 1,
                                  .random_delay = "PT10S"});
  // Just the restart and instance settings are given. The other values expected under Settings,
  // such as priority 7 and PT72H, must appear without the test setting them.
  full.settings.restart_count = 3;
  // Expected back as PT600S, so durations are printed as written and not brought to a form such as
  // PT10M.
  full.settings.restart_interval = "PT600S";
  full.settings.multiple_instances = kInstancesQueue;
  full.action = ExecAction{kApp, "-maintain", "C:\\Windows"};
  ASSERT_TRUE(service->RegisterTask("\\Zarvo\\Full", full));

  // Asked for in lower case, while the expected URI keeps the registered spelling: the lookup
  // ignores case and the output does not echo the argument.
  auto shown = Tool("task show " + Dir() + " '\\zarvo\\full'");
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  // Compares the whole text, so the order of elements, the indentation and the final newline are
  // all fixed here, and a change to any of them has to be made in this literal too.
  EXPECT_EQ(shown.output,
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <RegistrationInfo>\n"
            "    <Date>2026-03-01T10:00:00</Date>\n"
            "    <Author>Zarvo &amp; Co &lt;AS&gt;</Author>\n"
            "    <Description>Keeps Zarvo current</Description>\n"
            "    <Source>Zarvo source</Source>\n"
            "    <URI>\\Zarvo\\Full</URI>\n"
            "  </RegistrationInfo>\n"
            "  <Triggers>\n"
            "    <BootTrigger>\n"
            "      <Enabled>true</Enabled>\n"
            "    </BootTrigger>\n"
            "    <CalendarTrigger>\n"
            "      <Repetition>\n"
            "        <Interval>PT5M</Interval>\n"
            "        <Duration>PT30M</Duration>\n"
            "      </Repetition>\n"
            "      <StartBoundary>2026-03-01T10:15:00</StartBoundary>\n"
            "      <EndBoundary>2026-04-01T00:00:00</EndBoundary>\n"
            "      <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>\n"
            "      <Enabled>false</Enabled>\n"
            "      <RandomDelay>PT10S</RandomDelay>\n"
            "      <ScheduleByDay>\n"
            "        <DaysInterval>1</DaysInterval>\n"
            "      </ScheduleByDay>\n"
            "    </CalendarTrigger>\n"
            "  </Triggers>\n"
            "  <Principals>\n"
            "    <Principal id=\"Author\">\n"
            "      <UserId>SYSTEM</UserId>\n"
            "      <LogonType>ServiceAccount</LogonType>\n"
            "      <RunLevel>HighestAvailable</RunLevel>\n"
            "    </Principal>\n"
            "  </Principals>\n"
            "  <Settings>\n"
            "    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>\n"
            "    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>\n"
            "    <StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>\n"
            "    <AllowHardTerminate>true</AllowHardTerminate>\n"
            "    <StartWhenAvailable>false</StartWhenAvailable>\n"
            "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
            "    <IdleSettings>\n"
            "      <Duration>PT10M</Duration>\n"
            "      <WaitTimeout>PT1H</WaitTimeout>\n"
            "      <StopOnIdleEnd>true</StopOnIdleEnd>\n"
            "      <RestartOnIdle>false</RestartOnIdle>\n"
            "    </IdleSettings>\n"
            "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
            "    <Enabled>true</Enabled>\n"
            "    <Hidden>false</Hidden>\n"
            "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
            "    <WakeToRun>false</WakeToRun>\n"
            "    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>\n"
            "    <Priority>7</Priority>\n"
            "    <RestartOnFailure>\n"
            "      <Interval>PT600S</Interval>\n"
            "      <Count>3</Count>\n"
            "    </RestartOnFailure>\n"
            "  </Settings>\n"
            "  <Actions Context=\"Author\">\n"
            "    <Exec>\n"
            "      <Command>C:\\Program Files\\Zarvo\\ZarvoUpdate.exe</Command>\n"
            "      <Arguments>-maintain</Arguments>\n"
            "      <WorkingDirectory>C:\\Windows</WorkingDirectory>\n"
            "    </Exec>\n"
            "  </Actions>\n"
            "</Task>\n");

  auto missing = Tool("task show " + Dir() + " '\\Zarvo\\Missing'");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("task show: The system cannot find the file specified."), std::string::npos)
      << missing.output;
  // Leaving out the task path is a usage error (2), unlike naming a task that is not there (1).
  EXPECT_EQ(Tool("task show " + Dir()).exit_code, 2);
}

// True when `text` holds the parts in this order on one line.
bool LineWith(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    bool all = true;
    for (const auto& part : parts) {
      at = line.find(part, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      // Going on behind the match lets one text be asked for twice. With "time@" + start_text
      // followed by start_text, the second must be found after the trigger column, that is under
      // NEXT RUN.
      at += part.size();
    }
    if (all) return true;
  }
  return false;
}

TEST_F(TaskToolTest, ClockAdvanceFiresWhatFallsDueAndTheListShowsTheRun) {
  auto service = ConnectAsOperator(machine_.Root());
  ASSERT_TRUE(service);
  // Ten minutes ahead of the machine's clock, not the host's: at 10:00 the task is due at 10:10,
  // so it is still waiting in the first list, and the advance by 15 minutes to 10:15 passes it.
  const auto start = std::chrono::floor<std::chrono::seconds>(machine::ClockNow(machine_.Root()).value()) +
                     std::chrono::minutes(10);
  const std::string start_text = machine::FormatClockTime(start);
  TaskDefinition soon;
  soon.principal = {"SYSTEM", "", kLogonServiceAccount, kRunLevelHighest};
  soon.triggers.push_back(Trigger{.type = TriggerType::Time, .start_boundary = start_text});
  soon.action = ExecAction{kApp, "-soon", ""};
  ASSERT_TRUE(service->RegisterTask("\\Zarvo\\Soon", soon));

  auto before = Tool("task list " + Dir());
  EXPECT_EQ(before.exit_code, 0) << before.output;
  EXPECT_TRUE(before.output.starts_with("TASK ")) << before.output;
  EXPECT_TRUE(LineWith(before.output, {"TASK", "STATE", "TRIGGERS", "NEXT RUN", "LAST RUN", "LAST RESULT"}))
      << before.output;
  // While LAST RUN is N/A the result column holds 0x41303; after the run the same column must read
  // 0x0.
  EXPECT_TRUE(LineWith(before.output, {"\\Zarvo\\Soon", "Ready", "time@" + start_text, start_text, "N/A",
                                       "0x41303"}))
      << before.output;

  auto advanced = Tool("clock advance " + Dir() + " 15m");
  EXPECT_EQ(advanced.exit_code, 0) << advanced.output;
  // The line carries the time the task fell due, not the later time the clock ends at.
  EXPECT_TRUE(LineWith(advanced.output, {start_text + " \\Zarvo\\Soon started pid="})) << advanced.output;
  EXPECT_TRUE(LineWith(advanced.output, {"now "})) << advanced.output;
  // The started process may still be running when the command returns, so its result is polled
  // for; listing at once could show the task before it has ended.
  EXPECT_TRUE(testing_support::WaitFor(
      [&] { return QueryTask(machine_.Root(), "\\Zarvo\\Soon").value().last_result == 0U; },
      std::chrono::seconds(30)));

  auto after = Tool("task list " + Dir());
  // The N/A has to come before the start time, so this match cannot be satisfied by a next run at
  // that time: the trigger is spent, and the time found is that of the last run.
  EXPECT_TRUE(LineWith(after.output, {"\\Zarvo\\Soon", "Ready", "N/A", start_text, "0x0"})) << after.output;
  auto shown = Tool("clock show " + Dir());
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_TRUE(LineWith(shown.output, {"(host time +"})) << shown.output;
  // An unknown unit and a missing duration are both usage errors.
  EXPECT_EQ(Tool("clock advance " + Dir() + " 5x").exit_code, 2);
  EXPECT_EQ(Tool("clock advance " + Dir()).exit_code, 2);
}

}  // namespace
}  // namespace platform::taskscheduler
