// The client side against a real server on 127.0.0.1 over TLS.
#include "pkg/rpc/vss/client.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/rpc/vss/proto/server.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "testing/scratch_machine.h"

namespace {

// Overrides Ping only: CopyFile keeps the default answer.
class PingOnly final : public vssproto::UnimplementedZarvoVSSServer {
 public:
  grpc::Status Ping(grpc::ServerContext*, const vssapi::PingRequest*, vssapi::PingResponse*) override {
    return grpc::Status::OK;
  }
};

// Runs the service in the test process and lets the client reach it over loopback. SetUp installs
// a new identity first, because Serve and the client makers take their TLS options from
// credentials without being handed one.
class VssClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = credentials::Generate("Zarvo Test", {.organisation = "Zarvo Test"});
    ASSERT_TRUE(identity.has_value()) << identity.error().Message();
    credentials::Install(*identity);
  }
  void TearDown() override {
    // A test that never calls Serve has no server. The deadline is the present moment, so calls
    // still pending are cancelled instead of waited for.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  void Serve(vssproto::UnimplementedZarvoVSSServer* service) {
    auto tls = credentials::ServerOption();
    ASSERT_TRUE(tls.has_value()) << tls.error().Message();
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. The chosen number is stored in port_ when the
    // server is started below, so port_ is usable only after Serve.
    builder.AddListeningPort("127.0.0.1:0", *tls, &port_);
    vssproto::RegisterZarvoVSSServer(builder, service);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }

  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// The full texts matter: they show that the registered default methods answered, since gRPC's own
// reply for an unknown method has code 12 too but does not carry these words. They also pin the
// format that CallError gives a failed status.
TEST_F(VssClient, MethodsNotOverriddenAnswerUnimplementedWithTheirName) {
  vssproto::UnimplementedZarvoVSSServer bare;
  Serve(&bare);
  auto client = rpcvss::NewWithTcpDialer(fmt::format("127.0.0.1:{}", port_));
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto ping = client->Ping();
  ASSERT_FALSE(ping.has_value());
  EXPECT_EQ(ping.error().Message(), "rpc error: code = 12 desc = method Ping not implemented");
  auto copy = client->CopyFile("C:\\a.pst", "C:\\b.pst");
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().Message(), "rpc error: code = 12 desc = method CopyFile not implemented");
}

TEST_F(VssClient, DiscoveryRecordLeadsToTheServiceAndClosedClientRefusesCalls) {
  testing_support::ScratchMachine machine;
  PingOnly service;
  Serve(&service);
  // The record names a live process of the machine: the lookup checks it.
  const std::string tool = "C:\\Tools\\fake_process.exe";
  machine.InstallProgram(ZARVO_FAKE_PROCESS, tool);
  const std::vector<std::string> args{tool, "--sleep-forever"};
  // The process only has to stay alive during the lookup, which deletes records of processes that
  // are gone; it does not serve the port itself.
  auto started = platform::process::CreateProcess(tool, platform::process::BuildCommandLine(args));
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  // The record joins two separate things: the pid of the sleeping process and the port of the
  // server in this test. The doubled braces are fmt's escape for the literal braces of the JSON
  // text.
  machine.WriteFile("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss",
                    fmt::format(R"({{"Name":"vss","Pid":{},"Port":{}}})", started->pid, port_));
  // Must exist before the lookup, which is when the port line is logged.
  logger::Capture log;
  // The root is given with forward slashes while the record was written under a backslash path, so
  // this also covers the conversion in NewFromDiscovery.
  auto client = rpcvss::NewFromDiscovery(localpath::NewFromAbsolute("C:/", {"ProgramData/Zarvo/ServiceDiscovery"}));
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_TRUE(log.Contains(fmt::format("found vss running on port {}", port_)));
  // This is the first use of the connection; making the client proved only that the record was
  // found.
  auto ping = client->Ping();
  EXPECT_TRUE(ping.has_value()) << ping.error().Message();
  auto copy = client->CopyFile("C:\\a.pst", "C:\\b.pst");
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().Message(), "rpc error: code = 12 desc = method CopyFile not implemented");

  ASSERT_TRUE(client->Close().has_value());
  // Ping succeeded a moment ago against the same running server, so the failure comes from the
  // closed client.
  EXPECT_FALSE(client->Ping().has_value());
}

// No server is started: the lookup fails before a channel is made. Both the text and the Win32
// code are checked, as callers may rely on IsNotExist.
TEST_F(VssClient, MissingRecordIsFileDoesNotExist) {
  testing_support::ScratchMachine machine;
  auto client = rpcvss::NewFromDiscovery(localpath::NewFromAbsolute("C:/", {"ProgramData/Zarvo/ServiceDiscovery"}));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(), "file does not exist");
  EXPECT_TRUE(platform::IsNotExist(client.error()));
}

}  // namespace
