/*
 * Runs a probe program through the service wrapper, both under the simulated service manager and
 * as a console program, and compares its event log with the expected steps. The probe logs init,
 * start and stop as the wrapper calls them, and "run" once the wrapper has returned. Waiting for
 * "run" therefore means that the log is complete. Command-line options make a chosen step fail,
 * which shows which steps are then left out and which error comes back.
 */
#include "platform/svcrun.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "service/service_test_util.h"
#include "simcontrol/service.h"
#include "testing/wait_for.h"

namespace platform::service {
namespace {

using testing_fixture::WaitForExit;
using testing_fixture::WaitForState;

constexpr const char* kProbe = "C:\\Program Files\\Zarvo\\svcrun_probe.exe";

class SvcRunTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override { Install(ZARVO_SVCRUN_PROBE, kProbe); }

  // The probe's events, once `event` is among them (waits up to 5 s).
  std::vector<nlohmann::json> CallsOnce(std::string_view event) {
    std::vector<nlohmann::json> calls;
    // Reads the whole log again on each try, so the result holds the events before the awaited one
    // too, and possibly later ones.
    const auto recorded = [&] {
      calls = Calls(kProbe);
      return std::ranges::any_of(calls, [&](const nlohmann::json& call) { return call["event"] == event; });
    };
    if (!testing_support::WaitFor(recorded, std::chrono::seconds(5))) {
      // Records a failure without ending the test; the caller still gets the events seen so far.
      ADD_FAILURE() << "the probe never recorded " << event;
    }
    return calls;
  }

  static std::vector<std::string> Events(const std::vector<nlohmann::json>& calls) {
    std::vector<std::string> events;
    for (const auto& call : calls) events.push_back(call["event"]);
    return events;
  }

  // Registers the probe under the given name and opens it with full access. The caller stays an
  // elevated alice afterwards. When opening fails, the test is marked failed and an empty Service
  // is returned.
  Service Register(const std::string& name, std::vector<std::string> args) {
    EXPECT_TRUE(AddService(machine_.Root(), {name, kProbe, std::move(args)}));
    machine_.RunAs(alice_, true);
    auto manager = OpenSCManager(kScManagerAllAccess);
    EXPECT_TRUE(manager) << manager.error().Message();
    if (!manager) return {};
    auto service = OpenService(*manager, name, kServiceAllAccess);
    EXPECT_TRUE(service) << service.error().Message();
    return service ? *service : Service{};
  }
};

TEST_F(SvcRunTest, ServiceRunsInItsExeFolderAnswersInterrogateAndStopsCleanly) {
  auto service = Register("Probe", {});
  ASSERT_TRUE(StartService(service));
  // The probe's Start has returned by now, because the wrapper reports running after it.
  auto running = WaitForState(service, kServiceRunning);
  EXPECT_EQ(running.controls_accepted, kServiceAcceptStop | kServiceAcceptShutdown);

  // The wrapper answers by sending its last status again, so the accepted controls must match
  // those of the running report.
  auto interrogated = ControlService(service, kServiceControlInterrogate);
  ASSERT_TRUE(interrogated) << interrogated.error().Message();
  EXPECT_EQ(interrogated->current_state, kServiceRunning);
  EXPECT_EQ(interrogated->controls_accepted, kServiceAcceptStop | kServiceAcceptShutdown);

  auto stopping = ControlService(service, kServiceControlStop);
  ASSERT_TRUE(stopping) << stopping.error().Message();
  // The probe's Stop is quick, so the service may be stopped already when the call returns.
  EXPECT_TRUE(stopping->current_state == kServiceStopPending || stopping->current_state == kServiceStopped);
  WaitForExit(running.process_id);

  auto stopped = QueryServiceStatus(service);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->current_state, kServiceStopped);
  EXPECT_EQ(stopped->win32_exit_code, kNoError);
  // A clean stop leaves both exit fields at zero, unlike the failing cases in the next test.
  EXPECT_EQ(stopped->service_specific_exit_code, 0U);

  auto calls = CallsOnce("run");
  ASSERT_EQ(Events(calls), (std::vector<std::string>{"init", "start", "stop", "run"}));
  EXPECT_EQ(calls[0]["service"], true);
  // Compared with the canonical path, since the probe logs its working folder as the system
  // resolves it. The service was given no folder, so this one comes from the wrapper's own change
  // of directory.
  EXPECT_EQ(std::filesystem::path(calls[0]["cwd"].get<std::string>()),
            std::filesystem::canonical(machine_.Host(kProbe).parent_path()));
  EXPECT_EQ(calls[2]["same_thread"], true) << "Start and Stop run on the service's thread";
  EXPECT_EQ(calls[3]["result"], "ok");
}

TEST_F(SvcRunTest, FailingStartOrStopEndsTheServiceWithItsSpecificExitCode) {
  struct Case {
    const char* option;
    std::uint32_t specific_exit;
    std::vector<std::string> events;
    const char* result;
  };
  // A failed Start leaves no stop event, because the wrapper does not call Stop after it; a failed
  // Stop has gone through all the steps.
  const Case cases[] = {
      {"--fail-start", kExitStartFailed, {"init", "start", "run"}, "start failed"},
      {"--fail-stop", kExitStopFailed, {"init", "start", "stop", "run"}, "stop failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The cases share one probe image and so one log; without this the second case would find the
    // first one's "run" event and return too early.
    std::filesystem::remove(machine_.Host(kProbe).string() + ".calls.jsonl");
    // The option makes the names differ, such as "Probe--fail-start" and "Probe--fail-stop";
    // AddService would refuse the same name twice.
    auto service = Register(std::string("Probe") + c.option, {c.option});
    ASSERT_TRUE(StartService(service));
    // A failing Start ends the service by itself, while a failing Stop must first be reached
    // through a control.
    if (c.specific_exit == kExitStopFailed) {
      WaitForState(service, kServiceRunning);
      ASSERT_TRUE(ControlService(service, kServiceControlShutdown));
    }
    auto calls = CallsOnce("run");
    auto stopped = WaitForState(service, kServiceStopped);
    // The wrapper reports its own exit codes as service-specific, so the general field is the same
    // in both cases.
    EXPECT_EQ(stopped.win32_exit_code, kErrorServiceSpecificError);
    EXPECT_EQ(stopped.service_specific_exit_code, c.specific_exit);
    EXPECT_EQ(Events(calls), c.events);
    EXPECT_EQ(calls.back()["result"], c.result) << "the recorded error is what Run returns";
  }
}

TEST_F(SvcRunTest, FailingInitNeverConnectsTheDispatcher) {
  auto service = Register("Probe", {"--fail-init"});
  // The start fails because the process ends without ever connecting to the service manager.
  auto started = StartService(service);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Code().value_or(0), kErrorProcessAborted);
  // The probe still logs "run", since the wrapper returns Init's error to it instead of exiting.
  auto calls = CallsOnce("run");
  EXPECT_EQ(Events(calls), (std::vector<std::string>{"init", "run"}));
  EXPECT_EQ(calls.back()["result"], "init failed");
}

TEST_F(SvcRunTest, ConsoleProgramStopsOnInterruptInTheFolderItWasStartedIn) {
  process::StartOptions options;
  // Differs from the probe's own folder, so the check below would notice if the wrapper changed
  // folders on a console.
  options.current_directory = "C:\\Users\\alice";
  auto started = process::CreateProcess(kProbe, "", options);
  ASSERT_TRUE(started) << started.error().Message();
  // Once "start" is logged the signal handler is in place, as the wrapper installs it before Init.
  // A signal sent earlier could kill the process.
  CallsOnce("start");
  // No "run" event means that the wrapper has not returned and is still running the program.
  EXPECT_EQ(Events(Calls(kProbe)), (std::vector<std::string>{"init", "start"})) << "waits for the signal";

  ASSERT_EQ(::kill(static_cast<pid_t>(started->pid), SIGINT), 0);
  auto calls = CallsOnce("run");
  ASSERT_EQ(process::WaitForSingleObject(started->process, 5000).value_or(process::kWaitTimeout), process::kWaitObject0);
  // The fallback of 99 keeps a failed query from looking like exit code 0.
  EXPECT_EQ(process::GetExitCodeProcess(started->process).value_or(99), 0U) << "not killed by the signal";
  ASSERT_EQ(Events(calls), (std::vector<std::string>{"init", "start", "stop", "run"}));
  EXPECT_EQ(calls[0]["service"], false);
  EXPECT_EQ(std::filesystem::path(calls[0]["cwd"].get<std::string>()),
            std::filesystem::canonical(machine_.Host("C:\\Users\\alice")));
  // On a console all steps run on the main thread, so Start and Stop share it here as well.
  EXPECT_EQ(calls[2]["same_thread"], true);
  EXPECT_EQ(calls[3]["result"], "ok");
}

TEST_F(SvcRunTest, ConsoleStartFailureIsReturnedWithoutWaiting) {
  // The first word stands in the program-name place, which the probe skips. With both options set,
  // the result "start failed" and the absent stop event show that Stop was not reached.
  auto started = process::CreateProcess(kProbe, "svcrun_probe --fail-start --fail-stop");
  ASSERT_TRUE(started) << started.error().Message();
  // No signal is sent in this test, so a wrapper that waited after the failed Start would never
  // log "run" and this call would time out.
  auto calls = CallsOnce("run");
  EXPECT_EQ(Events(calls), (std::vector<std::string>{"init", "start", "run"}));
  EXPECT_EQ(calls.back()["result"], "start failed");
}

}  // namespace
}  // namespace platform::service
