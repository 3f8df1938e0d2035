// The desktop client's transports (the dialer table the updater carries)
// against the running ZarvoVSS.
#include <gtest/gtest.h>

#include "e2e/vss_machine.h"
#include "pkg/path/files/files.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"
#include "pkg/vss/vssclient/vssclient.h"
#include "whitelabels/current.h"

namespace e2e {
namespace {

using VssClientSideTest = VssMachineTest;

TEST_F(VssClientSideTest, TcpFindsAndCallsTheServiceWhileNothingServesTheUnixSocket) {
  auto started = StartOnConsole({"stdoutlog"});
  ASSERT_TRUE(WaitForRecord(started.pid));
  auto certificate = files::ReadFile(credentials::DefaultFolder().Join(credentials::kCertificateFileName));
  ASSERT_TRUE(certificate) << certificate.error().Message();
  credentials::Install({.certificate_pem = *certificate});
  const localpath::LPath root = servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig());

  auto tcp = vssclient::kDialers.at("tcp")(root);
  ASSERT_TRUE(tcp) << tcp.error().Message();
  auto pinged = tcp->Ping();
  EXPECT_TRUE(pinged) << pinged.error().Message();
  (void)tcp->Close();

  // The service listens on TCP only: the client is made, its calls cannot
  // connect.
  auto over_socket = vssclient::kDialers.at("unix")(root);
  ASSERT_TRUE(over_socket) << over_socket.error().Message();
  pinged = over_socket->Ping();
  ASSERT_FALSE(pinged);
  EXPECT_TRUE(pinged.error().Message().starts_with("rpc error: code = 14 desc = ")) << pinged.error().Message();
  EXPECT_EQ(Interrupt(started), 0U);
}

}  // namespace
}  // namespace e2e
