// A desktop client of the shadow-copy service, for tests and the main job:
// runs on the simulated machine as any account, finds the service through the
// machine-wide discovery record (or is given its port) and calls it over TLS,
// trusting the certificate of the machine's credential setting.
//
//   vss_client <result file> [--port N] ping
//   vss_client <result file> [--port N] copy <source> <destination>
//
// Writes "ok" or the call's error text to <result file> (a Windows path).
// Exit code 0 when the call succeeded, 1 when it failed, 2 on bad usage.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/path/files/files.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/rpc/vss/client.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"
#include "whitelabels/current.h"

namespace {

errors::Status Call(std::optional<std::string_view> port, const std::vector<std::string>& call) {
  auto certificate = files::ReadFile(credentials::DefaultFolder().Join(credentials::kCertificateFileName));
  if (!certificate) return errors::Fail(certificate.error().Wrap("read certificate"));
  credentials::Install({.certificate_pem = *certificate, .private_key_pem = "", .client_certificate_pem = ""});
  auto client = port ? rpcvss::NewWithTcpDialer("127.0.0.1:" + std::string(*port))
                     : rpcvss::NewFromDiscovery(
                           servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig()));
  if (!client) return errors::Fail(client.error());
  if (call[0] == "ping") return client->Ping();
  return client->CopyFile(call[1], call[2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  const std::string result = args[0];
  args.erase(args.begin());
  std::optional<std::string> port;
  if (args.size() >= 2 && args[0] == "--port") {
    port = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  const bool usable = (args.size() == 1 && args[0] == "ping") || (args.size() == 3 && args[0] == "copy");
  if (!usable) return 2;
  const errors::Status outcome = Call(port, args);
  (void)files::WriteFile(localpath::NewFromAbsolute(result), outcome ? std::string("ok") : outcome.error().Message());
  return outcome ? 0 : 1;
}
