// The client side's tables on a simulated machine.
#include "pkg/vss/vssclient/vssclient.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/service/rpcserver.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "testing/scratch_machine.h"

namespace {

// Each test starts with a newly generated identity in the credentials store. Service and client
// run in the same process and both draw on that store, so they trust each other unless a test
// installs something else.
class VssClientTables : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = credentials::Generate("Zarvo Test", {.organisation = "Zarvo Test"});
    ASSERT_TRUE(identity.has_value()) << identity.error().Message();
    credentials::Install(*identity);
  }

  // The host file of the socket vss.sock in the discovery folder, which is made.
  std::filesystem::path SocketFile() {
    // Binding a Unix-domain socket creates the socket file but not its parent folder, so a
    // placeholder file is written to bring the folder into being.
    machine_.WriteFile("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\placeholder", "");
    return machine_.Host("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss.sock");
  }

  testing_support::ScratchMachine machine_;
  const localpath::LPath root_ = localpath::NewFromAbsolute("C:/", {"ProgramData/Zarvo/ServiceDiscovery"});
};

TEST_F(VssClientTables, TransportsAreTcpAndUnixAndTheOnlyTargetIsPst) {
  std::vector<std::string> names;
  for (const auto& [name, dial] : vssclient::kDialers) names.push_back(name);
  // std::map iterates in key order, so the expected names are in alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"tcp", "unix"}));
  EXPECT_EQ(vssclient::kValidVSSTargets, std::set<std::string>{".pst"});
}

TEST_F(VssClientTables, TcpFindsTheServiceThroughItsRecord) {
  const auto& dial = vssclient::kDialers.at("tcp");
  // No record has been written yet, so the lookup fails before any connection is tried.
  auto missing = dial(root_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "file does not exist");

  // The record names a live process of the machine: the lookup checks it.
  const std::string tool = "C:\\Tools\\fake_process.exe";
  machine_.InstallProgram(ZARVO_FAKE_PROCESS, tool);
  // The process has to outlive the dial below, or its pid in the record would count as gone.
  const std::vector<std::string> args{tool, "--sleep-forever"};
  auto started = platform::process::CreateProcess(tool, platform::process::BuildCommandLine(args));
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  // The doubled braces are fmt's escape for literal ones; only the pid is filled in.
  machine_.WriteFile("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss",
                     fmt::format(R"({{"Name":"vss","Pid":{},"Port":50123}})", started->pid));
  // The capture has to exist before the dial, which is when the port is logged. Nothing is started
  // on port 50123 here: a client is handed out without a completed connection.
  logger::Capture log;
  auto client = dial(root_);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_TRUE(log.Contains("found vss running on port 50123"));
  EXPECT_NE(client->Conn(), nullptr);
}

// The real service object serving vssapi.ZarvoVSS over TLS on a
// Unix-domain socket of the machine (the program itself listens on TCP only).
class UnixSocketService {
 public:
  explicit UnixSocketService(const std::filesystem::path& socket) {
    auto listening = server_.StartListening(
        [&](grpc::ServerBuilder& builder, const std::shared_ptr<grpc::ServerCredentials>& tls,
            const vssservice::BoundFunc&) -> errors::Result<vssservice::Listening> {
          builder.AddListeningPort("unix:" + socket.string(), tls);
          auto listener = std::make_shared<vssservice::Listener>();
          // BuildAndStart returns null when the server cannot start, for instance when the socket
          // address cannot be bound.
          listener->server = builder.BuildAndStart();
          if (!listener->server) return errors::Failf("cannot serve {}", socket.string());
          return vssservice::Listening{std::move(listener), nullptr};
        });
    if (!listening) {
      // ASSERT macros return from the function and cannot be used in a constructor, so the failure
      // is recorded and stop_ stays empty, which the destructor checks for.
      ADD_FAILURE() << listening.error().Message();
      return;
    }
    stop_ = std::move(listening->second);
  }
  ~UnixSocketService() {
    if (stop_) stop_();
  }
  // A copy would hold the same stop function and call it a second time.
  UnixSocketService(const UnixSocketService&) = delete;
  UnixSocketService& operator=(const UnixSocketService&) = delete;

 private:
  // The destructor's body calls stop_ before any member is destroyed, so server_ is still alive
  // while it stops.
  vssservice::RpcServer server_;
  std::function<void()> stop_;
};

TEST_F(VssClientTables, UnixReachesTheServiceOverTlsThroughTheSocketAndLeavesTheWorkingFolder) {
  UnixSocketService service(SocketFile());
  const auto folder = platform::fs::GetFullPathName(".");
  ASSERT_TRUE(folder.has_value());

  // The folder is spelled in lower case, unlike in SocketFile; the dial has to reach the same
  // socket because Windows file names ignore case.
  auto client = vssclient::kDialers.at("unix")(localpath::NewFromAbsolute("C:/", {"programdata/zarvo/servicediscovery"}));
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto ping = client->Ping();
  EXPECT_TRUE(ping.has_value()) << ping.error().Message();
  // The service's own answer: a caller on a socket has no TCP end to identify.
  machine_.WriteFile("C:\\Users\\alice\\a.pst", "mail");
  // The refusal is the service's own message, so it also proves that the request travelled through
  // the socket and the answer came back.
  auto copy = client->CopyFile("C:\\Users\\alice\\a.pst", "C:\\Users\\alice\\b.pst");
  ASSERT_FALSE(copy.has_value());
  EXPECT_NE(copy.error().Message().find("access denied: the calling process cannot be identified"),
            std::string::npos)
      << copy.error().Message();
  // If the second look-up fails, the empty fallback differs from the folder saved above and the
  // check fails.
  EXPECT_EQ(platform::fs::GetFullPathName(".").value_or(""), *folder);
}

TEST_F(VssClientTables, UnixDialDoesNotWaitAndAServiceNotThereShowsOnTheFirstCall) {
  // SocketFile is not called here, so there is no socket; the dial still succeeds because it does
  // not wait for a connection.
  auto client = vssclient::kDialers.at("unix")(root_);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto ping = client->Ping();
  ASSERT_FALSE(ping.has_value());
  // Code 14 is gRPC's UNAVAILABLE.
  EXPECT_TRUE(ping.error().Message().starts_with("rpc error: code = 14 desc = ")) << ping.error().Message();
}

TEST_F(VssClientTables, UnixServiceWithACertificateTheClientDoesNotTrustFailsTheFirstCall) {
  // The order matters: the first root certificate is saved before the second identity replaces it,
  // the service starts under the second, and only then is the first root put back for the client
  // to verify against.
  const std::string trusted = credentials::Files().at(credentials::kRootCaFile);
  auto other = credentials::Generate("Someone Else", {.organisation = "Someone Else"});
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  credentials::Install(*other);
  UnixSocketService service(SocketFile());
  credentials::Install({.certificate_pem = trusted});

  auto client = vssclient::kDialers.at("unix")(root_);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto ping = client->Ping();
  ASSERT_FALSE(ping.has_value());
  EXPECT_TRUE(ping.error().Message().starts_with("rpc error: code = 14 desc = ")) << ping.error().Message();
  // Leaving out the first letter matches both "Handshake" and "handshake".
  EXPECT_NE(ping.error().Message().find("andshake"), std::string::npos) << ping.error().Message();
}

TEST_F(VssClientTables, UnixFailsWithoutTheClientTlsOptionOrASocketAddress) {
  // Here the dial itself fails, unlike with an absent socket, which shows only on the first call.
  auto client = vssclient::kDialers.at("unix")(localpath::NewFromAbsolute("Q:/", {"discovery"}));
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().Message().starts_with("grpc.Dial Q:\\discovery\\vss.sock: ")) << client.error().Message();

  // With empty credentials there is no root certificate to parse, so the client's TLS options
  // cannot be built.
  credentials::Install({});
  client = vssclient::kDialers.at("unix")(root_);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(), "AppendCertsFromPEM failed");
}

}  // namespace
