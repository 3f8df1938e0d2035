// ZarvoVSS started, found, called and stopped: on a console and under the
// service manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/vss_machine.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/svcrun.h"
#include "whitelabels/current.h"

namespace e2e {
namespace {

namespace proc = platform::process;
namespace svc = platform::service;

using VssLifecycleTest = VssMachineTest;

TEST_F(VssLifecycleTest, ConsoleRunPublishesItsPortAnswersAndWithdrawsOnCtrlC) {
  auto started = StartOnConsole({"StdOutLog"});
  auto record = WaitForRecord(started.pid);
  ASSERT_TRUE(record);
  EXPECT_EQ(machine_.ReadFile(RecordPath()),
            fmt::format(R"({{"Name":"vss","Pid":{},"Port":{}}})", started.pid, record->Port))
      << "compact JSON, nothing else";
  EXPECT_EQ(proc::GetLoopbackListenerPid(static_cast<std::uint16_t>(record->Port)).value_or(0), started.pid)
      << "the published port is the service's own listener";

  auto client = Connect();
  ASSERT_TRUE(client);
  auto pinged = client->Ping();
  EXPECT_TRUE(pinged) << pinged.error().Message();

  // An idle connection left open would hold the graceful stop until the
  // client's transport next polls (seconds).
  (void)client->Close();
  EXPECT_EQ(Interrupt(started), 0U);
  EXPECT_FALSE(RecordExists()) << "the record is withdrawn at stop";
  EXPECT_EQ(LogText(), "") << "stdoutlog keeps the log file closed";
  auto after = vss::NewFromDiscovery(servicediscovery::GetSystemwideServiceDiscovery(whitelabels::currentConfig()));
  ASSERT_FALSE(after) << "a client finds no service after the stop";
  EXPECT_EQ(after.error().Message(), "file does not exist");
}

TEST_F(VssLifecycleTest, ServiceRunsAsSystemAndStopsWithExitCodeZero) {
  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  auto running = WaitForState(service, svc::kServiceRunning);
  EXPECT_EQ(running.controls_accepted, svc::kServiceAcceptStop | svc::kServiceAcceptShutdown);
  auto record = WaitForRecord(running.process_id);
  ASSERT_TRUE(record);

  auto process = proc::OpenProcess(proc::kProcessQueryLimitedInformation, running.process_id);
  ASSERT_TRUE(process);
  EXPECT_EQ(proc::GetProcessIdentity(*process).value_or(proc::ProcessIdentity{}).sid, "S-1-5-18");

  auto client = Connect();
  ASSERT_TRUE(client);
  auto pinged = client->Ping();
  EXPECT_TRUE(pinged) << pinged.error().Message();
  auto interrogated = svc::ControlService(service, svc::kServiceControlInterrogate);
  ASSERT_TRUE(interrogated) << interrogated.error().Message();
  EXPECT_EQ(interrogated->current_state, svc::kServiceRunning);

  (void)client->Close();
  ASSERT_TRUE(svc::ControlService(service, svc::kServiceControlStop));
  auto stopped = WaitForState(service, svc::kServiceStopped);
  EXPECT_EQ(stopped.win32_exit_code, svc::kNoError);
  EXPECT_EQ(stopped.service_specific_exit_code, 0U);
  EXPECT_FALSE(RecordExists());
  const std::string log = LogTextOnceItHolds("service exit ok");
  EXPECT_NE(log.find(fmt::format("Listening on 127.0.0.1:{}", record->Port)), std::string::npos) << log;
  EXPECT_NE(log.find("service exit ok"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("pid:{} ", running.process_id)), std::string::npos) << "lines carry the pid";
}

TEST_F(VssLifecycleTest, ServiceThatCannotPublishItsRecordEndsWithExitCodeOne) {
  // A folder where the record belongs cannot be replaced by the record.
  std::filesystem::create_directories(machine_.Host(RecordPath()) / "in-the-way");
  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  auto stopped = WaitForState(service, svc::kServiceStopped);
  EXPECT_EQ(stopped.win32_exit_code, svc::kErrorServiceSpecificError);
  EXPECT_EQ(stopped.service_specific_exit_code, svc::kExitStartFailed);
  const std::string log = LogTextOnceItHolds("service exit with error: ");
  EXPECT_NE(log.find("service exit with error: listenFunc: NewWithDatadir: "), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
