// Triggers that fire (reboot, logon, the machine clock) and the settings a
// run honours: principal, multiple instances, restart on failure, time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/taskscheduler.h"
#include "process/testing/process_test_fixture.h"
#include "simcontrol/clock.h"
#include "simcontrol/security.h"
#include "simcontrol/taskscheduler.h"
#include "testing/wait_for.h"

namespace platform::taskscheduler {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Drives a simulated machine kept under a root directory: the tests register tasks through
// service_, then cause starts by a direct run, a reboot, a logon or a move of the machine clock.
// What happened is read from two sides, the launches made by the installed fake program and the
// status the scheduler records. The started programs are real processes that end in real time,
// while triggers, delays and limits follow the machine clock, so checks on process ends poll and
// checks on due times advance the clock. Duration parsing is tested separately, without a machine.
constexpr const char* kApp = "C:\\Tools\\app.exe";
// Same value as kSchedTaskTerminated in the scheduler's internal header, which this test does not
// include.
constexpr std::uint32_t kTerminated = 0x41306;

class ClockTest : public testing_fixture::MachineTest {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body, so no test runs with an unconnected
  // service_.
  void SetUp() override {
    Install(ZARVO_FAKE_PROCESS, kApp);
    auto service = ConnectAsOperator(machine_.Root());
    ASSERT_TRUE(service) << service.error().Message();
    service_ = std::move(*service);
  }

  // A task of `user_id` (SYSTEM by default) running kApp with `arguments`.
  static TaskDefinition Task(std::string arguments, std::string user_id = "SYSTEM") {
    TaskDefinition definition;
    // SYSTEM gets the service account logon, which needs no session; another user gets an
    // interactive token, so a start fails until that user is logged on. user_id is copied here
    // because the logon type is chosen from it afterwards.
    definition.principal = {user_id, "", user_id == "SYSTEM" ? kLogonServiceAccount : kLogonInteractiveToken,
                            kRunLevelLua};
    definition.action = ExecAction{kApp, std::move(arguments), ""};
    return definition;
  }

  // A fatal assertion leaves just this helper: the calling test goes on with its next statement,
  // already marked as failed.
  void Register(const std::string& path, const TaskDefinition& definition) {
    auto registered = service_.RegisterTask(path, definition);
    ASSERT_TRUE(registered) << registered.error().Message();
  }

  [[nodiscard]] machine::ClockTime Now() const { return machine::ClockNow(machine_.Root()).value(); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed advance
  // gives an empty list, which would satisfy a caller expecting no fires, but the test has failed
  // by then.
  std::vector<FireResult> Advance(std::chrono::milliseconds by) {
    auto fired = AdvanceClock(machine_.Root(), by);
    EXPECT_TRUE(fired) << fired.error().Message();
    return fired ? *fired : std::vector<FireResult>{};
  }

  // A query is not passive: it can also end a run that is past its time limit, as the time limit
  // test relies on. A failed query gives a default status and fails the test.
  [[nodiscard]] TaskStatus Status(const std::string& path) const {
    auto status = QueryTask(machine_.Root(), path);
    EXPECT_TRUE(status) << status.error().Message();
    return status ? *status : TaskStatus{};
  }

  // The arguments of every start of kApp, in order.
  [[nodiscard]] std::vector<std::string> Started() const {
    std::vector<std::string> started;
    // Keeps the first argument only, so tests that compare this list give each task one distinct
    // argument. A start without arguments becomes an empty string.
    for (const auto& launch : Launches()) started.push_back(launch["args"].empty() ? "" : launch["args"][0]);
    return started;
  }

  // The runs' record as text, to explain a failure.
  [[nodiscard]] std::string RunsRecord() const {
    std::ostringstream text;
    // A record that cannot be opened leaves the text empty.
    text << std::ifstream(machine_.Root() / "state" / "task-runs.json").rdbuf();
    return text.str();
  }

  // Polls because a run's end is recorded by a separate host process some time after the action
  // exits. The 30 seconds are real time, not machine clock time.
  bool WaitForResult(const std::string& path, std::uint32_t result) {
    return testing_support::WaitFor([&] { return Status(path).last_result == result; }, seconds(30));
  }

  TaskService service_;
};

TEST_F(ClockTest, BootTriggersFireOnRebootAfterThePendingMoves) {
  // The program must exist before its removal can be scheduled, and it needs a path of its own so
  // that kApp survives the reboot.
  Install(ZARVO_FAKE_PROCESS, "C:\\Old\\old.exe");
  auto old_task = Task("-old");
  old_task.action->path = "C:\\Old\\old.exe";
  old_task.triggers.push_back(Trigger{.type = TriggerType::Boot});
  Register("\\Zarvo\\Old", old_task);
  auto maintain = Task("-maintain");
  maintain.triggers.push_back(Trigger{.type = TriggerType::Boot});
  Register("\\Zarvo\\Maintain", maintain);
  auto delayed = Task("-delayed");
  // The delay keeps this start waiting after the reboot until the machine clock has moved five
  // minutes.
  delayed.triggers.push_back(Trigger{.type = TriggerType::Boot, .delay = "PT5M"});
  Register("\\Zarvo\\Delayed", delayed);
  // Scheduling a move until reboot needs administrative rights, so the test acts as SYSTEM from
  // here.
  machine_.RunAs(machine::kSystemSid, true);
  // Without a destination, the pending move is a deletion, which is why the reboot reports the
  // path as deleted.
  ASSERT_TRUE(fs::MoveFileDelayUntilReboot("C:\\Old\\old.exe"));

  auto deleted = machine::Reboot(machine_.Root());
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_EQ(*deleted, std::vector<std::string>{"C:\\Old\\old.exe"});
  EXPECT_EQ(Started(), std::vector<std::string>{"-maintain"}) << "the old program was gone before boot";
  // 0x80070002 is the HRESULT form of Windows' file-not-found error: the trigger did fire, but its
  // program was already gone.
  EXPECT_EQ(Status("\\Zarvo\\Old").last_result, 0x80070002U);

  // Four minutes stop short of the five-minute delay; the one minute added next reaches it
  // exactly.
  EXPECT_TRUE(Advance(minutes(4)).empty());
  auto fired = Advance(minutes(1));
  ASSERT_EQ(fired.size(), 1U);
  EXPECT_EQ(fired[0].path, "\\Zarvo\\Delayed");
  EXPECT_EQ(Started(), (std::vector<std::string>{"-maintain", "-delayed"}));
}

TEST_F(ClockTest, LogonTriggersFireOnLogonTheDelayedOneWhenTheClockPassesItsDelay) {
  auto at_once = Task("-at-once", bob_);
  at_once.triggers.push_back(Trigger{.type = TriggerType::Logon, .user_id = bob_});
  Register("\\Zarvo\\AtOnce", at_once);
  auto delayed = Task("-delayed", bob_);
  delayed.triggers.push_back(Trigger{.type = TriggerType::Logon, .delay = "PT60S", .user_id = bob_});
  Register("\\Zarvo\\Delayed", delayed);
  // The counterexample: this trigger names another user, so bob's logon must leave it alone.
  auto alices = Task("-alice", alice_);
  alices.triggers.push_back(Trigger{.type = TriggerType::Logon, .user_id = alice_});
  Register("\\Zarvo\\Alice", alices);

  // Taken before the logon, so the due time cannot be earlier than this plus 60 seconds. The upper
  // bound of 90 leaves 30 seconds for the logon itself.
  const auto logon_time = Now();
  ASSERT_TRUE(security::Logon(machine_.Root(), "bob"));
  EXPECT_EQ(Started(), std::vector<std::string>{"-at-once"});
  auto due = Status("\\Zarvo\\Delayed").next_run;
  ASSERT_TRUE(due);
  EXPECT_GE(*due, logon_time + seconds(60));
  EXPECT_LT(*due, logon_time + seconds(90));

  // The distance is worked out from a fresh Now(), and stopping ten seconds short leaves a margin
  // before the start is due.
  EXPECT_TRUE(Advance(*due - Now() - seconds(10)).empty());
  auto fired = Advance(seconds(10));
  ASSERT_EQ(fired.size(), 1U);
  // The reported time is the moment the start was due, not wherever the clock stood when it was
  // noticed.
  EXPECT_EQ(fired[0].time, *due);
  ASSERT_TRUE(fired[0].started) << fired[0].error->Message();
  EXPECT_EQ(Started(), (std::vector<std::string>{"-at-once", "-delayed"}));
  EXPECT_EQ(Launches()[1]["sid"], bob_);
}

TEST_F(ClockTest, DailyTriggerFiresOncePerDayWithinItsRandomDelayInOrderWithOtherTriggers) {
  // Whole seconds keep the boundary exact when it is written as text, and an hour ahead puts the
  // first occurrence inside the advance below.
  const auto start = std::chrono::floor<seconds>(Now()) + hours(1);
  auto daily = Task("-daily");
  daily.settings.multiple_instances = kInstancesParallel;  // the clock moves faster than the runs end
  daily.triggers.push_back(Trigger{.type = TriggerType::Daily,
                                   .start_boundary = machine::FormatClockTime(start),
                                   .days_interval = 1,
                                   .random_delay = "PT30M"});
  Register("\\Zarvo\\Daily", daily);
  auto once = Task("-once");
  once.triggers.push_back(Trigger{.type = TriggerType::Time,
                                  .start_boundary = machine::FormatClockTime(start + hours(25))});
  once.settings.multiple_instances = kInstancesParallel;
  Register("\\Zarvo\\Once", once);
  auto every_other = Task("-every-other-day");
  every_other.settings.multiple_instances = kInstancesParallel;
  every_other.triggers.push_back(
      Trigger{.type = TriggerType::Daily, .start_boundary = machine::FormatClockTime(start), .days_interval = 2});
  Register("\\Zarvo\\EveryOtherDay", every_other);

  // The window ends 72 hours from now, about 71 after start. The daily task fires at 0, 24 and 48
  // hours after start, the every-other-day one at 0 and 48, the single one at 25: six fires. The
  // next occurrences, at 72 hours, fall outside.
  auto fired = Advance(hours(24 * 3));
  std::vector<std::string> order;
  for (std::size_t i = 0; i < fired.size(); ++i) {
    order.push_back(fired[i].path);
    ASSERT_TRUE(fired[i].started) << fired[i].path << ": " << fired[i].error->Message();
    if (i > 0) {
      EXPECT_LE(fired[i - 1].time, fired[i].time);
    }
  }
  // The random delay is at most 30 minutes, so the second daily run comes by 24.5 hours, before
  // the single one at 25. Both daily tasks share a boundary, and the one without a random delay
  // comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"\\Zarvo\\EveryOtherDay", "\\Zarvo\\Daily", "\\Zarvo\\Daily",
                                             "\\Zarvo\\Once", "\\Zarvo\\EveryOtherDay", "\\Zarvo\\Daily"}));
  // Counts daily fires only, so each is measured against its own day's boundary; a delay must not
  // carry over to later days.
  int day = 0;
  for (const auto& result : fired) {
    if (result.path != "\\Zarvo\\Daily") continue;
    EXPECT_GE(result.time, start + hours(24 * day));
    EXPECT_LE(result.time, start + hours(24 * day) + minutes(30)) << "day " << day;
    ++day;
  }
  EXPECT_EQ(fired[3].time, start + hours(25));
  // Each launch is recorded by the started process, so the records may lag behind the fires.
  EXPECT_TRUE(testing_support::WaitFor([&] { return Launches().size() == fired.size(); }, seconds(30)));
  EXPECT_TRUE(Advance(seconds(0)).empty()) << "nothing fires twice";
}

TEST_F(ClockTest, PrincipalDecidesWhoRunsAndWithWhichToken) {
  struct Case {
    std::string name;
    Principal principal;
    // When set, the run must be refused with this code and the fields below are not checked.
    std::optional<std::uint32_t> error;
    std::string sid;
    bool elevated = false;
    int session = 0;
  };
  // The pairs isolate one factor each: alice's token is elevated only at the highest run level,
  // and bob is refused interactively but runs in session 0 with a stored password. Highest does
  // not elevate bob, while SYSTEM is elevated even at the least privilege level.
  const std::vector<Case> cases = {
      {"interactive without a session", {bob_, "", kLogonInteractiveToken, kRunLevelLua}, kHresultNotLoggedOn},
      {"interactive, highest, administrator", {alice_, "", kLogonInteractiveToken, kRunLevelHighest}, {}, alice_,
       true, 1},
      {"interactive, least privilege, administrator", {alice_, "", kLogonInteractiveToken, kRunLevelLua}, {}, alice_,
       false, 1},
      {"stored password without a session", {bob_, "", kLogonPassword, kRunLevelHighest}, {}, bob_, false, 0},
      {"SYSTEM", {"SYSTEM", "", kLogonServiceAccount, kRunLevelLua}, {}, machine::kSystemSid, true, 0},
      {"Users group as the console user", {"", "S-1-5-32-545", kLogonGroup, kRunLevelLua}, {}, alice_, false, 1},
      {"unknown account", {"nobody", "", kLogonInteractiveToken, kRunLevelLua}, kHresultNoneMapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto definition = Task(c.name);
    definition.principal = c.principal;
    // Every case registers the same path again, replacing the previous definition.
    Register("\\Zarvo\\Principal", definition);
    // Launches accumulate over the cases, so each one is judged by the growth from this count.
    const auto before = Launches().size();
    auto run = service_.Run("\\Zarvo\\Principal");
    if (c.error) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().Code(), *c.error);
      EXPECT_EQ(Launches().size(), before);
      continue;
    }
    ASSERT_TRUE(run) << run.error().Message();
    auto launches = Launches();
    ASSERT_EQ(launches.size(), before + 1);
    EXPECT_EQ(launches.back()["sid"], c.sid);
    EXPECT_EQ(launches.back()["elevated"], c.elevated);
    EXPECT_EQ(launches.back()["session"], c.session);
    // Waits for the end so that the next case does not meet a run of the same task still alive.
    EXPECT_TRUE(WaitForResult("\\Zarvo\\Principal", 0));
  }
}

TEST_F(ClockTest, MultipleInstancesPolicyDecidesASecondStartWhileOneRuns) {
  struct Case {
    int policy;
    InstanceState second;
    std::size_t alive_after;  // runs alive after the second start
    bool first_terminated;
  };
  const std::vector<Case> cases = {
      {kInstancesIgnoreNew, InstanceState::Ignored, 1, false},
      {kInstancesParallel, InstanceState::Running, 2, false},
      {kInstancesQueue, InstanceState::Queued, 1, false},
      {kInstancesStopExisting, InstanceState::Running, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    // A path per policy keeps one case's runs and queue out of the next one's status.
    const std::string path = fmt::format("\\Zarvo\\Policy{}", c.policy);
    // The action never ends by itself, so the second start is sure to meet a live first run.
    auto definition = Task("--sleep-forever");
    definition.settings.multiple_instances = c.policy;
    Register(path, definition);
    auto first = service_.Run(path);
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(first->state, InstanceState::Running);
    auto second = service_.Run(path);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(second->state, c.second);
    if (c.first_terminated) {
      // The process going away and the record dropping it are separate events, so both are awaited
      // before the counts are checked.
      EXPECT_TRUE(testing_support::WaitFor([&] { return !process::CheckAlive(first->pid); }, seconds(30)));
      EXPECT_TRUE(testing_support::WaitFor([&] { return Status(path).running.size() == 1; }, seconds(30)));
    }
    auto status = Status(path);
    EXPECT_EQ(status.running.size(), c.alive_after);
    EXPECT_EQ(status.queued, c.second == InstanceState::Queued ? 1U : 0U);

    if (c.second == InstanceState::Queued) {
      // The queued start runs once the first run has ended.
      machine_.RunAs(machine::kSystemSid, true);
      auto process = process::OpenProcess(process::kProcessTerminate, first->pid);
      ASSERT_TRUE(process) << process.error().Message();
      ASSERT_TRUE(process::TerminateProcess(*process, 7));
      EXPECT_TRUE(testing_support::WaitFor(
          [&] {
            auto now = Status(path);
            // Comparing the pid matters: a count of one could still be the first run, whose end
            // has not been recorded yet.
            return now.queued == 0 && now.running.size() == 1 && now.running[0] != first->pid;
          },
          seconds(30)));
    }
    // These actions would otherwise outlive the case; waiting for the record to empty lets their
    // ends be written first.
    ASSERT_TRUE(process::TerminateMachineProcesses(machine_.Root()));
    EXPECT_TRUE(testing_support::WaitFor([&] { return Status(path).running.empty(); }, seconds(30)));
  }
}

TEST_F(ClockTest, FailedRunIsRestartedUpToItsCountEachAfterTheInterval) {
  auto definition = Task("--exit");
  definition.action->arguments = "--exit 3";
  // Two restarts allow three launches in all, the first run included.
  definition.settings.restart_count = 2;
  definition.settings.restart_interval = "PT1M";
  Register("\\Zarvo\\Failing", definition);
  ASSERT_TRUE(service_.Run("\\Zarvo\\Failing"));

  for (std::size_t restart = 1; restart <= 2; ++restart) {
    // The restart is scheduled when the failure is recorded, so next_run is meaningful only after
    // this wait.
    ASSERT_TRUE(WaitForResult("\\Zarvo\\Failing", 3));
    auto due = Status("\\Zarvo\\Failing").next_run;
    ASSERT_TRUE(due) << "restart " << restart;
    EXPECT_TRUE(Advance(*due - Now() - seconds(10)).empty());
    // Nothing may start early: in the first pass one launch exists here and two after the advance,
    // in the second two and then three.
    EXPECT_EQ(Launches().size(), restart);
    auto fired = Advance(seconds(10));
    ASSERT_EQ(fired.size(), 1U);
    EXPECT_EQ(fired[0].time, *due);
    EXPECT_EQ(Launches().size(), restart + 1);
  }
  ASSERT_TRUE(WaitForResult("\\Zarvo\\Failing", 3));
  EXPECT_FALSE(Status("\\Zarvo\\Failing").next_run) << "no restarts left";
  EXPECT_TRUE(Advance(hours(1)).empty());

  // A run that succeeds is not restarted.
  definition.action->arguments = "--exit 0";
  // The definition still carries its restart settings, so the exit code alone makes the
  // difference.
  Register("\\Zarvo\\Succeeding", definition);
  ASSERT_TRUE(service_.Run("\\Zarvo\\Succeeding"));
  ASSERT_TRUE(WaitForResult("\\Zarvo\\Succeeding", 0));
  EXPECT_FALSE(Status("\\Zarvo\\Succeeding").next_run);
}

TEST_F(ClockTest, RunPastItsExecutionTimeLimitIsTerminated) {
  auto definition = Task("--sleep-forever");
  definition.settings.execution_time_limit = "PT1H";
  // Restarts are enabled on purpose, to show that ending a run at its limit does not count as a
  // failure to retry.
  definition.settings.restart_count = 3;
  definition.settings.restart_interval = "PT1M";
  Register("\\Zarvo\\Long", definition);
  auto run = service_.Run("\\Zarvo\\Long");
  ASSERT_TRUE(run) << run.error().Message();

  // 59 minutes stay under the one-hour limit; the minute added below reaches it.
  EXPECT_TRUE(Advance(minutes(59)).empty());
  EXPECT_TRUE(process::CheckAlive(run->pid));
  (void)Advance(minutes(1));
  EXPECT_TRUE(testing_support::WaitFor([&] { return !process::CheckAlive(run->pid); }, seconds(30)));
  EXPECT_TRUE(WaitForResult("\\Zarvo\\Long", kTerminated));
  EXPECT_FALSE(Status("\\Zarvo\\Long").next_run) << "a terminated run is not restarted";

  // A query finds a run past its limit too, when the clock got there otherwise.
  auto second = service_.Run("\\Zarvo\\Long");
  ASSERT_TRUE(second) << second.error().Message();
  // Two hours put the second run past its one-hour limit by setting the clock directly, leaving it
  // to the query that follows to notice.
  ASSERT_TRUE(machine::SetClock(machine_.Root(), Now() + hours(2)));
  (void)Status("\\Zarvo\\Long");
  EXPECT_TRUE(testing_support::WaitFor([&] { return !process::CheckAlive(second->pid); }, seconds(30)))
      << RunsRecord();
}

TEST(DurationTest, ParsesIsoAndShortForms) {
  struct Case {
    std::string text;
    std::optional<std::chrono::milliseconds> value;
  };
  // Units are tied to their side of the T: P1DT2H is 24 + 2 = 26 hours, while PT1D and P1H are
  // refused. A number without a unit, as in 1h30, a sign, or a prefix with nothing after it is
  // refused too.
  const std::vector<Case> cases = {
      {"90s", seconds(90)},  {"15m", minutes(15)},           {"2h", hours(2)},
      {"1d", hours(24)},     {"PT1H", hours(1)},             {"PT1H30M", minutes(90)},
      {"P1DT2H", hours(26)}, {"PT600S", seconds(600)},       {"PT0S", seconds(0)},
      {"", std::nullopt},    {"5x", std::nullopt},           {"P", std::nullopt},
      {"PT", std::nullopt},  {"1h30", std::nullopt},         {"-5s", std::nullopt},
      {"PT1D", std::nullopt}, {"P1H", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDuration(c.text);
    // Tests whether a value is expected, not its size, so PT0S takes this branch: zero is a valid
    // duration, unlike the empty text.
    if (c.value) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Message();
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

}  // namespace
}  // namespace platform::taskscheduler
