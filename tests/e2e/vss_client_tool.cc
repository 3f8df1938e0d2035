// A desktop client of the shadow-copy service, for whole-program tests: runs
// on the simulated machine as any account, finds the service through the
// machine-wide discovery record and calls it over TLS, trusting the
// certificate of the machine's credential setting.
//
//   vss_client <result file> ping
//   vss_client <result file> copy <source> <destination>
//
// Writes "ok" or the call's error text to <result file> (a Windows path).
// Exit code 0 when the call succeeded, 1 when it failed, 2 on bad usage.
#include <string>
#include <vector>

#include "pkg/path/files/files.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/rpc/vss/client.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"
#include "whitelabels/current.h"

namespace {

errors::Status Call(const std::vector<std::string>& args) {
  auto certificate = files::ReadFile(credentials::DefaultFolder().Join(credentials::kCertificateFileName));
  if (!certificate) return errors::Fail(certificate.error().Wrap("read certificate"));
  credentials::Install({.certificate_pem = *certificate, .private_key_pem = "", .client_certificate_pem = ""});
  auto client = vss::NewFromDiscovery(servicediscovery::GetSystemwideServiceDiscovery(whitelabels::currentConfig()));
  if (!client) return errors::Fail(client.error());
  if (args[1] == "ping") return client->Ping();
  return client->CopyFile(args[2], args[3]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool usable = (args.size() == 2 && args[1] == "ping") || (args.size() == 4 && args[1] == "copy");
  if (!usable) return 2;
  const errors::Status outcome = Call(args);
  (void)files::WriteFile(localpath::NewFromAbsolute(args[0]), outcome ? std::string("ok") : outcome.error().Message());
  return outcome ? 0 : 1;
}
