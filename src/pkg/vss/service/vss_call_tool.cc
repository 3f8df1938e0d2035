// vss_call <result file> <port> ping
// vss_call <result file> <port> copy <source> <destination>
//
// Calls the shadow-copy service on 127.0.0.1:<port>, trusting the
// certificate of the machine's credential setting, and writes "ok" or the
// call's error text to <result file> (a Windows path). Exit code 0 when the
// call succeeded, 1 when it failed, 2 on bad usage or an unreadable setting.
#include <string>
#include <vector>

#include "pkg/path/files/files.h"
#include "pkg/rpc/vss/client.h"
#include "pkg/vss/credentials/credentials.h"
#include "pkg/vss/credentials/setting.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) return 2;
  const auto result = localpath::NewFromAbsolute(args[0]);
  auto certificate = files::ReadFile(credentials::DefaultFolder().Join(credentials::kCertificateFileName));
  if (!certificate) {
    (void)files::WriteFile(result, certificate.error().Message());
    return 2;
  }
  credentials::Install({.certificate_pem = *certificate, .private_key_pem = "", .client_certificate_pem = ""});
  auto client = vss::NewWithTcpDialer("127.0.0.1:" + args[1]);
  errors::Status outcome;
  if (!client) {
    outcome = errors::Fail(client.error());
  } else if (args[2] == "ping") {
    outcome = client->Ping();
  } else if (args[2] == "copy" && args.size() == 5) {
    outcome = client->CopyFile(args[3], args[4]);
  } else {
    return 2;
  }
  (void)files::WriteFile(result, outcome ? std::string("ok") : outcome.error().Message());
  return outcome ? 0 : 1;
}
