// The service's lifecycle in this process, with a real TLS client.
#include "pkg/vss/service/rpcserver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "pkg/rpc/vss/client.h"
#include "platform/fs.h"
#include "platform/knownfolder.h"
#include "platform/security.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/logging/logging.h"
#include "whitelabels/current.h"

namespace vssservice {
namespace {

// Runs a real RpcServer inside the test process, with files and account supplied by a
// ScratchMachine, and checks what Start, Stop and Init leave behind. The lifecycle tests go
// through Start, look at the discovery record, the log and the port, then call Stop and look
// again. COM's per-thread initialisation count, the logger and the installed TLS identity outlive
// a single RpcServer, so a test that changes the count or the log set-up puts it back before it
// ends. The last two tests need no machine and check the verbose switch and the argument match.
std::string DataFolder() { return "C:\\ProgramData\\" + whitelabels::CurrentConfig().DataFolderName(); }
std::string RecordPath() { return DataFolder() + "\\ServiceDiscovery\\vss"; }

class RpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.RunAs(platform::security::kSidLocalSystem, true); }

  testing_support::ScratchMachine machine_;
};

TEST_F(RpcServerTest, StartServesPingAndReplacesTheRecordUntilStop) {
  // Pid 1 and Port 1 differ from what this process will write, so the comparison after Start can
  // only hold if the old record was replaced.
  machine_.WriteFile(RecordPath(), R"({"Name":"vss","Pid":1,"Port":1})");
  // At 300 bytes this leftover is far longer than a record, so a tail surviving from it would
  // break the exact comparison below.
  machine_.WriteFile(RecordPath() + ".tmp", std::string(300, 'x'));
  logger::Capture log;
  RpcServer server;
  auto started = server.Start();
  ASSERT_TRUE(started) << started.error().Message();
  const int port = server.ListenPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(log.Contains(fmt::format("Listening on 127.0.0.1:{}", port)));
  EXPECT_EQ(machine_.ReadFile(RecordPath()),
            fmt::format(R"({{"Name":"vss","Pid":{},"Port":{}}})", ::getpid(), port));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(RecordPath() + ".tmp")));

  auto client = rpcvss::NewWithTcpDialer(fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(client) << client.error().Message();
  auto ping = client->Ping();
  EXPECT_TRUE(ping) << ping.error().Message();
  // This test process is no process of the machine: its calls cannot be
  // attributed to an account, so nothing is copied for it.
  machine_.WriteFile("C:\\Data\\a.txt", "a");
  auto copy = client->CopyFile("C:\\Data\\a.txt", "C:\\Data\\b.txt");
  ASSERT_FALSE(copy);
  // Code 7 is gRPC's PERMISSION_DENIED, so the call reached the service and was refused there; a
  // failed connection would carry another code.
  EXPECT_TRUE(copy.error().Message().starts_with(
      "rpc error: code = 7 desc = access denied: the calling process cannot be identified: "))
      << copy.error().Message();
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Data\\b.txt")));

  // Stop joins the serve thread before it removes the record, so the exit line and the missing
  // file can be checked right away without waiting.
  ASSERT_TRUE(server.Stop());
  EXPECT_FALSE(std::filesystem::exists(machine_.Host(RecordPath())));
  EXPECT_TRUE(log.Contains("api.grpc.exit ok"));
  EXPECT_FALSE(client->Ping());

  // A second stop finds nothing left to do.
  const auto lines = log.Lines().size();
  // The first Stop cleared the started flag and swapped the clean-up list empty, so this one runs
  // no function and the log keeps its length.
  ASSERT_TRUE(server.Stop());
  EXPECT_EQ(log.Lines().size(), lines);
}

TEST_F(RpcServerTest, FailedStartLeavesItsCleanUpToStop) {
  // The old record cannot be replaced while another process holds it.
  machine_.WriteFile(RecordPath(), R"({"Name":"vss","Pid":1,"Port":1})");
  // The hold makes the listen step fail, which comes after Start has initialised COM and
  // registered its CoUninitialize.
  auto held = platform::fs::HoldExclusive(RecordPath());
  ASSERT_TRUE(held);
  logger::Capture log;
  RpcServer server;
  auto started = server.Start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Message().starts_with("listenFunc: NewWithDatadir: ")) << started.error().Message();
  // StartListening sets the port back to 0 when the listen function fails, even if a port had
  // already been reported as bound.
  EXPECT_EQ(server.ListenPort(), 0);
  ASSERT_TRUE(held->Close());
  EXPECT_EQ(machine_.ReadFile(RecordPath()), R"({"Name":"vss","Pid":1,"Port":1})");

  // COM stays initialised on this thread until Stop runs the clean-up.
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kS_FALSE);
  // A call that returned S_FALSE still raises the thread's count. Without this balance the count
  // would be 1 after Stop, and the next check would see S_FALSE instead of S_OK.
  platform::CoUninitialize();
  ASSERT_TRUE(server.Stop());
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kS_OK);
  platform::CoUninitialize();
}

TEST_F(RpcServerTest, ComAlreadyInitialisedIsLoggedAndNotUninitialisedByStop) {
  // Raises the count to 1 before the server exists, so that Start gets S_FALSE, balances its own
  // call at once and registers no CoUninitialize.
  ASSERT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kS_OK);
  logger::Capture log;
  {
    RpcServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Stop());
  }
  EXPECT_TRUE(log.Contains("vss:error on ole-init => ")) << fmt::format("{}", fmt::join(log.Lines(), "\n"));
  // Still initialised by this test alone.
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kS_FALSE);
  // Two calls are due: one for the S_FALSE probe just above and one for the test's own first call.
  // The S_OK that follows shows that the count really was back at 0.
  platform::CoUninitialize();
  platform::CoUninitialize();
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kS_OK);
  platform::CoUninitialize();
}

TEST_F(RpcServerTest, ListenErrorIsWrappedAndServesNothing) {
  RpcServer server;
  ASSERT_TRUE(server.Start());  // installs the TLS identity
  ASSERT_TRUE(server.Stop());
  // StartListening asks for the TLS option before it calls the listen function. The identity
  // installed by Start stays in place after Stop, so the error seen here is the one from the
  // lambda.
  auto listening = server.StartListening(
      [](grpc::ServerBuilder&, const std::shared_ptr<grpc::ServerCredentials>&, const BoundFunc&) {
        return errors::Result<Listening>(errors::Failf("boom"));
      });
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().Message(), "listenFunc: boom");
}

TEST_F(RpcServerTest, InitLogsToTheBrandsFileWithPidAndTimeToTheSecond) {
  RpcServer server;
  ASSERT_TRUE(server.Init({}));
  logger::Printf("a line of the service");
  // Start was never called, yet Stop still runs the clean-up list, which holds the close that Init
  // registered.
  ASSERT_TRUE(server.Stop());  // closes the file
  // The log target and the time format belong to the whole process, and Stop does not reset the
  // time format, so both are set here for the tests that follow.
  logging::SetupStderrLogging();
  logger::SetTimeToTheSecond(false);
  const std::string content = machine_.ReadFile(DataFolder() + "\\zarvo-vss.log");
  // Every line, the set-up's own included.
  const std::regex line(fmt::format(R"(pid:{} \d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]*\n)", ::getpid()));
  const std::string others = std::regex_replace(content, line, "");
  EXPECT_EQ(others, "") << content;
  // An empty file would also pass the check above, so this proves that the line was written.
  EXPECT_NE(content.find(" a line of the service\n"), std::string::npos) << content;
}

TEST(VerboseLogTest, StepLinesAreOffUnlessVerbose) {
  logger::Capture log;
  RpcServer server;
  server.Printf("step {}", 1);
  server.Println("step", 2);
  EXPECT_TRUE(log.Lines().empty());
}

// Arguments are lowered and then compared whole: "StdOutLog" matches, while "-stdoutlog" and
// "stdoutlog=1" do not.
TEST(WantsStdoutLogTest, OnlyAWholeArgumentInAnyCaseCounts) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const Case cases[] = {
      {{"C:\\Program Files\\Zarvo\\ZarvoVSS.exe", "StdOutLog"}, true},
      {{"stdoutlog"}, true},  // the program's own argument counts too
      {{"ZarvoVSS.exe", "-stdoutlog"}, false},
      {{"ZarvoVSS.exe", "stdoutlog=1"}, false},
      {{"ZarvoVSS.exe", "stdout"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WantsStdoutLog(c.args), c.want) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

}  // namespace
}  // namespace vssservice
