// The client side's tables on a simulated machine.
#include "pkg/vss/vssclient/vssclient.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/logger/logger.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/process.h"
#include "testing/scratch_machine.h"

namespace {

class VssClientTables : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = credentials::Generate("Zarvo Test", {.organisation = "Zarvo Test"});
    ASSERT_TRUE(identity.has_value()) << identity.error().Message();
    credentials::Install(*identity);
  }

  testing_support::ScratchMachine machine_;
  const localpath::LPath root_ = localpath::NewFromAbsolute("C:/", {"ProgramData/Zarvo/ServiceDiscovery"});
};

TEST_F(VssClientTables, TransportsAreTcpAndUnixAndTheOnlyTargetIsPst) {
  std::vector<std::string> names;
  for (const auto& [name, dial] : vssclient::kDialers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"tcp", "unix"}));
  EXPECT_EQ(vssclient::kValidVSSTargets, std::set<std::string>{".pst"});
}

TEST_F(VssClientTables, TcpFindsTheServiceThroughItsRecord) {
  const auto& dial = vssclient::kDialers.at("tcp");
  auto missing = dial(root_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "file does not exist");

  // The record names a live process of the machine: the lookup checks it.
  const std::string tool = "C:\\Tools\\fake_process.exe";
  machine_.InstallProgram(ZARVO_FAKE_PROCESS, tool);
  const std::vector<std::string> args{tool, "--sleep-forever"};
  auto started = platform::process::CreateProcess(tool, platform::process::BuildCommandLine(args));
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  machine_.WriteFile("C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss",
                     fmt::format(R"({{"Name":"vss","Pid":{},"Port":50123}})", started->pid));
  logger::Capture log;
  auto client = dial(root_);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_TRUE(log.Contains("found vss running on port 50123"));
  EXPECT_NE(client->Conn(), nullptr);
}

TEST_F(VssClientTables, UnixIsNotOfferedUnderTls) {
  auto client = vssclient::kDialers.at("unix")(root_);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(),
            "grpc.Dial C:\\ProgramData\\Zarvo\\ServiceDiscovery\\vss.sock: "
            "TLS over a Unix-domain socket is not available");

  credentials::Install({});
  client = vssclient::kDialers.at("unix")(root_);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Message(), "AppendCertsFromPEM failed");
}

}  // namespace
