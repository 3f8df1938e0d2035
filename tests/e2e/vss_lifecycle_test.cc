// ZarvoVSS started, found, called and stopped: on a console and under the
// service manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/vss_machine.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/svcrun.h"
#include "platform/vss.h"
#include "simcontrol/vss.h"
#include "whitelabels/current.h"

namespace e2e {
namespace {

namespace proc = platform::process;
namespace svc = platform::service;

using VssLifecycleTest = VssMachineTest;

// Every check after Interrupt relies on the process having already ended, because Interrupt waits
// for the exit before it returns the code. The withdrawn record and the empty log are therefore
// read once, without polling.
TEST_F(VssLifecycleTest, ConsoleRunPublishesItsPortAnswersAndWithdrawsOnCtrlC) {
  // The switch is in mixed case here and in lower case in the last test. The empty log checked at
  // the end shows that this spelling takes effect too.
  auto started = StartOnConsole({"StdOutLog"});
  auto record = WaitForRecord(started.pid);
  ASSERT_TRUE(record);
  // The whole file is compared, so an added space, field or newline fails. The doubled braces are
  // literal ones: pid 4120 and port 50123 give {"Name":"vss","Pid":4120,"Port":50123}.
  EXPECT_EQ(machine_.ReadFile(RecordPath()),
            fmt::format(R"({{"Name":"vss","Pid":{},"Port":{}}})", started.pid, record->port))
      << "compact JSON, nothing else";
  // A failed lookup turns into pid 0, which cannot equal the pid of a started process, so it fails
  // the comparison instead of passing unnoticed.
  EXPECT_EQ(proc::GetLoopbackListenerPid(static_cast<std::uint16_t>(record->port)).value_or(0), started.pid)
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
  auto after = rpcvss::NewFromDiscovery(servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig()));
  ASSERT_FALSE(after) << "a client finds no service after the stop";
  EXPECT_EQ(after.error().Message(), "file does not exist");
}

TEST_F(VssLifecycleTest, ServiceRunsAsSystemAndStopsWithExitCodeZero) {
  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  auto running = WaitForState(service, svc::kServiceRunning);
  // The mask is compared for equality, so a service that also accepted another control, such as
  // pause, would fail here.
  EXPECT_EQ(running.controls_accepted, svc::kServiceAcceptStop | svc::kServiceAcceptShutdown);
  auto record = WaitForRecord(running.process_id);
  ASSERT_TRUE(record);

  // The identity has to be read while the service still runs. S-1-5-18 is the well-known SID of
  // the local SYSTEM account.
  auto process = proc::OpenProcess(proc::kProcessQueryLimitedInformation, running.process_id);
  ASSERT_TRUE(process);
  EXPECT_EQ(proc::GetProcessIdentity(*process).value_or(proc::ProcessIdentity{}).sid, "S-1-5-18");

  auto client = Connect();
  ASSERT_TRUE(client);
  auto pinged = client->Ping();
  EXPECT_TRUE(pinged) << pinged.error().Message();
  // Interrogate asks the service to report its status and changes nothing, so the state is still
  // running afterwards.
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
  EXPECT_NE(log.find(fmt::format("Listening on 127.0.0.1:{}", record->port)), std::string::npos) << log;
  EXPECT_NE(log.find("service exit ok"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("pid:{} ", running.process_id)), std::string::npos) << "lines carry the pid";
}

// The record path itself becomes a directory with a child in it, so it is not even an empty folder
// that could be swapped for a file.
TEST_F(VssLifecycleTest, ServiceThatCannotPublishItsRecordEndsWithExitCodeOne) {
  // A folder where the record belongs cannot be replaced by the record.
  std::filesystem::create_directories(machine_.Host(RecordPath()) / "in-the-way");
  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  // There is no wait for the running state first: the start fails, so that state may never be
  // seen.
  auto stopped = WaitForState(service, svc::kServiceStopped);
  // This Win32 code tells the reader of the status that the real reason is in the service-specific
  // code, so both are checked.
  EXPECT_EQ(stopped.win32_exit_code, svc::kErrorServiceSpecificError);
  EXPECT_EQ(stopped.service_specific_exit_code, svc::kExitStartFailed);
  const std::string log = LogTextOnceItHolds("service exit with error: ");
  EXPECT_NE(log.find("service exit with error: listenFunc: NewWithDatadir: "), std::string::npos) << log;
}

// The same failing copy is run twice, first against the service and then against a console run.
// The fault is set before either process starts.
TEST_F(VssLifecycleTest, UnrecoverableErrorInACallIsLoggedAndEndsTheProgramWithExitCodeZero) {
  // The system hands out an empty asynchronous operation: a broken
  // precondition of the copy.
  ASSERT_TRUE(platform::vss::control::SetFaults(machine_.Root(), {{"GatherWriterMetadata", 0}}));
  machine_.WriteFile("C:\\Data\\in.bin", "x");
  const std::vector<std::string> copy = {"copy", "C:\\Data\\in.bin", "C:\\Data\\out.bin"};

  // Under the service manager the service is seen stopped with its error.
  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  auto running = WaitForState(service, svc::kServiceRunning);
  ASSERT_TRUE(WaitForRecord(running.process_id));
  const std::string result = CallAs(alice_, copy);
  EXPECT_NE(result, "ok");
  // gRPC answers with this text when a handler throws and the library catches the exception. Its
  // absence shows that the error was not absorbed there as an ordinary failed call.
  EXPECT_EQ(result.find("Unexpected error in RPC handling"), std::string::npos) << result;
  auto stopped = WaitForState(service, svc::kServiceStopped);
  // This is the code Windows gives for a process that ended unexpectedly, as opposed to the
  // service-specific pair of a failed start.
  EXPECT_EQ(stopped.win32_exit_code, svc::kErrorProcessAborted);
  const std::string log = LogTextOnceItHolds("unrecoverable error: ");
  EXPECT_NE(log.find("unrecoverable error: vss: operation on an empty IVssAsync"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Data\\out.bin")));

  // On a console the program ends too, with exit code 0 as in every case.
  auto started = StartOnConsole({"stdoutlog"});
  ASSERT_TRUE(WaitForRecord(started.pid));
  EXPECT_NE(CallAs(alice_, copy), "ok");
  // A wait that itself fails counts as a timeout, and an unreadable exit code below counts as
  // still active, so neither can pass as success.
  EXPECT_EQ(proc::WaitForSingleObject(started.process, 15000).value_or(proc::kWaitTimeout), proc::kWaitObject0)
      << "the program goes on after an unrecoverable error";
  EXPECT_EQ(proc::GetExitCodeProcess(started.process).value_or(proc::kStillActive), 0U);
}

}  // namespace
}  // namespace e2e
