/*
 * Runs a fake service program on a simulated machine and drives it through the service manager's
 * calls, from registration to exit. The fixture registers one service, and tests add others where
 * they need different options. A test opens a service as some user, starts it, waits for a state
 * and then compares returned statuses and error codes with what is expected. The program's own
 * call log shows what reached the service side. Starting and stopping take time, so the tests wait
 * for a state or a process exit before they check final values.
 */
#include "platform/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/win32_error.h"
#include "process/testing/process_test_fixture.h"
#include "service/service_test_util.h"
#include "simcontrol/service.h"

namespace platform::service {
namespace {

using testing_fixture::WaitForExit;
using testing_fixture::WaitForState;

constexpr const char* kVss = "C:\\Program Files\\Zarvo\\ZarvoVSS.exe";
constexpr const char* kVssName = "ZarvoVSSService";
constexpr const char* kApp = "C:\\Program Files\\Zarvo\\app.exe";

// An error that carries no code becomes 0, which differs from the error codes expected here, so
// such a comparison fails rather than passing by accident.
std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0); }

class ServiceTest : public testing_fixture::MachineTest {
 protected:
  void SetUp() override {
    Install(ZARVO_FAKE_SERVICE, kVss);
    Install(ZARVO_FAKE_PROCESS, kApp);
    // The exit code 7 given here comes back later as the service-specific exit code.
    ASSERT_TRUE(AddService(machine_.Root(), {kVssName, kVss, {"--exit-code", "7"}}));
  }

  // Opens a service with full access as an elevated alice.
  Service OpenAsAdmin(std::string_view name) {
    // Changes the machine's caller for the rest of the test, not just for this call; a test that
    // needs an ordinary user afterwards must call RunAs again.
    machine_.RunAs(alice_, true);
    auto manager = OpenSCManager(kScManagerAllAccess);
    EXPECT_TRUE(manager) << manager.error().Message();
    auto service = OpenService(*manager, name, kServiceAllAccess);
    EXPECT_TRUE(service) << service.error().Message();
    return *service;
  }

  // Polls the status until it reaches `state`, as callers of StartService do.
};

TEST_F(ServiceTest, NonElevatedCallerGetsOnlyReadingRights) {
  auto full = OpenSCManager(kScManagerAllAccess);
  ASSERT_FALSE(full);
  EXPECT_EQ(CodeOf(full.error()), kErrorAccessDenied);

  // A manager handle with connect rights is enough to open a service; the rights asked for on the
  // service itself are judged separately, so the query succeeds and full access is denied.
  auto manager = OpenSCManager(kScManagerConnect);
  ASSERT_TRUE(manager);
  EXPECT_TRUE(OpenService(*manager, kVssName, kServiceQueryStatus));
  EXPECT_EQ(CodeOf(OpenService(*manager, kVssName, kServiceAllAccess).error()), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(OpenService(*manager, "NoSuchService", kServiceQueryStatus).error()), kErrorServiceDoesNotExist);
}

TEST_F(ServiceTest, MissingServiceGives1060) {
  machine_.RunAs(alice_, true);
  auto manager = OpenSCManager(kScManagerAllAccess);
  ASSERT_TRUE(manager);
  // The caller is elevated here, so the failure can come from the missing name alone and not from
  // access rights.
  auto missing = OpenService(*manager, "NoSuchService", kServiceAllAccess);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), kErrorServiceDoesNotExist);
  EXPECT_TRUE(OpenService(*manager, "zarvovssservice", kServiceAllAccess)) << "names ignore letter case";
}

TEST_F(ServiceTest, ServiceRunsAsSystemTakesStopAndReportsItsExitCode) {
  auto service = OpenAsAdmin(kVssName);
  ASSERT_TRUE(StartService(service, {"start arg"}));

  // StartService can return while the service is still start-pending, so the running state has to
  // be waited for.
  auto running = WaitForState(service, kServiceRunning);
  EXPECT_EQ(running.controls_accepted, kServiceAcceptStop | kServiceAcceptShutdown);
  ASSERT_NE(running.process_id, 0U);
  auto pid = running.process_id;

  // The process really runs, as SYSTEM in session 0, and knows it is a service.
  auto process = process::OpenProcess(process::kProcessQueryLimitedInformation, pid);
  ASSERT_TRUE(process);
  auto who = process::GetProcessIdentity(*process);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->sid, machine::kSystemSid);
  EXPECT_EQ(who->session, 0U);
  auto calls = Calls(kVss);
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[0]["event"], "process");
  EXPECT_EQ(calls[0]["service"], true);
  // The registered arguments go to the process, while the service's main function gets the service
  // name followed by the arguments of StartService.
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"--exit-code", "7"}));
  EXPECT_EQ(calls[1]["event"], "main");
  EXPECT_EQ(calls[1]["args"], nlohmann::json({kVssName, "start arg"}));

  EXPECT_EQ(CodeOf(StartService(service).error()), kErrorServiceAlreadyRunning);
  auto interrogated = ControlService(service, kServiceControlInterrogate);
  ASSERT_TRUE(interrogated) << interrogated.error().Message();
  EXPECT_EQ(interrogated->current_state, kServiceRunning);

  auto stopping = ControlService(service, kServiceControlStop);
  ASSERT_TRUE(stopping) << stopping.error().Message();
  // The program may finish before the returned status is read, so both states are right.
  EXPECT_TRUE(stopping->current_state == kServiceStopPending || stopping->current_state == kServiceStopped);
  // The final status is checked after the process has ended, when the stop can no longer be under
  // way.
  WaitForExit(pid);

  auto stopped = QueryServiceStatus(service);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->current_state, kServiceStopped);
  // A program's own exit code travels in two fields: the general code says that the error is
  // service-specific, and the specific field holds the 7.
  EXPECT_EQ(stopped->win32_exit_code, kErrorServiceSpecificError);
  EXPECT_EQ(stopped->service_specific_exit_code, 7U);
  EXPECT_EQ(stopped->process_id, 0U);
  EXPECT_EQ(CodeOf(ControlService(service, kServiceControlStop).error()), kErrorServiceNotActive);

  // A stopped service starts again, and ends on the machine's shutdown control too.
  ASSERT_TRUE(StartService(service));
  // The second run is a new process, so the earlier pid must not be used for the wait below.
  pid = WaitForState(service, kServiceRunning).process_id;
  ASSERT_TRUE(ControlService(service, kServiceControlShutdown));
  WaitForExit(pid);
  EXPECT_EQ(QueryServiceStatus(service)->service_specific_exit_code, 7U);
  EXPECT_EQ(Calls(kVss).back()["control"], kServiceControlShutdown);
}

// The killed process gets no chance to report a stop, so the stopped state must come from noticing
// that the process is gone.
TEST_F(ServiceTest, ServiceWhoseProcessDiesReadsStoppedWithProcessAborted) {
  auto service = OpenAsAdmin(kVssName);
  ASSERT_TRUE(StartService(service));
  auto pid = WaitForState(service, kServiceRunning).process_id;
  // Terminating and waiting need separate rights on the handle.
  auto process = process::OpenProcess(process::kProcessTerminate | process::kSynchronize, pid);
  ASSERT_TRUE(process);
  ASSERT_TRUE(process::TerminateProcess(*process, 1));
  WaitForExit(pid);

  auto status = QueryServiceStatus(service);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->current_state, kServiceStopped);
  EXPECT_EQ(status->win32_exit_code, kErrorProcessAborted);
  // The listing works from the stored record through ObservedRun, so it must show the dead service
  // as stopped too. The size is 1 because SetUp registers a single service.
  auto listed = ListServices(machine_.Root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].status.current_state, kServiceStopped);
}

TEST_F(ServiceTest, ControlsAreCheckedAgainstStateAndAcceptedControls) {
  // The 300 ms delay leaves time to send a control while the service is still start-pending;
  // without it the check below could meet a running service.
  ASSERT_TRUE(AddService(machine_.Root(), {"Stubborn", kVss, {"--no-stop", "--start-delay-ms", "300"}}));
  auto service = OpenAsAdmin("Stubborn");
  // Nothing has been started yet, so there is no process to control.
  EXPECT_EQ(CodeOf(ControlService(service, kServiceControlStop).error()), kErrorServiceNotActive);
  ASSERT_TRUE(StartService(service));
  EXPECT_EQ(CodeOf(ControlService(service, kServiceControlInterrogate).error()), kErrorServiceCannotAcceptCtrl)
      << "still start-pending";
  WaitForState(service, kServiceRunning);
  // The service runs but does not list stop among its accepted controls, which gives a different
  // error from a service that is not ready.
  EXPECT_EQ(CodeOf(ControlService(service, kServiceControlStop).error()), kErrorInvalidServiceControl);
  // 42 is refused as a parameter, before it could count as a control that the service does not
  // accept.
  EXPECT_EQ(CodeOf(ControlService(service, 42).error()), kErrorInvalidParameter);

  machine_.RunAs(alice_, false);
  auto manager = OpenSCManager(kScManagerConnect);
  ASSERT_TRUE(manager);
  // The handle lacks the stop right. Stop now gives access denied where the full-access handle got
  // an invalid control, so rights are checked before accepted controls.
  auto readable = OpenService(*manager, "Stubborn", kServiceQueryStatus | kServiceInterrogate);
  ASSERT_TRUE(readable);
  EXPECT_EQ(CodeOf(ControlService(*readable, kServiceControlStop).error()), kErrorAccessDenied);
  EXPECT_TRUE(ControlService(*readable, kServiceControlInterrogate));
}

TEST_F(ServiceTest, ProgramThatIsNoServiceFailsToStart) {
  ASSERT_TRUE(AddService(machine_.Root(), {"NotAService", kApp, {}}));
  auto service = OpenAsAdmin("NotAService");
  auto started = StartService(service);
  ASSERT_FALSE(started);
  // The program never connects to the service manager, so the start itself reports the failure,
  // not a later status query.
  EXPECT_EQ(CodeOf(started.error()), kErrorProcessAborted);
  EXPECT_EQ(QueryServiceStatus(service)->current_state, kServiceStopped);
  // The same name in other letter case counts as a duplicate.
  EXPECT_EQ(CodeOf(AddService(machine_.Root(), {"notaservice", kApp, {}}).error()), kErrorServiceExists);
}

TEST_F(ServiceTest, ServiceSideOutsideTheServiceManagerCannotConnect) {
  // The test process was not started by the service manager. The fallback of true makes a failed
  // query fail the test as well.
  EXPECT_EQ(IsRunningAsService().value_or(true), false);
  auto dispatched = StartServiceCtrlDispatcher({{"Anything", [](const std::vector<std::string>&) {}}});
  ASSERT_FALSE(dispatched);
  EXPECT_EQ(CodeOf(dispatched.error()), kErrorFailedServiceControllerConnect);
  // A handle built from a bare name, without registering a control handler, cannot report a
  // status.
  EXPECT_EQ(CodeOf(SetServiceStatus(StatusHandle("Anything"), {}).error()), kErrorInvalidHandle);
}

}  // namespace
}  // namespace platform::service
