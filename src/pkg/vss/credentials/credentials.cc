#include "pkg/vss/credentials/credentials.h"

#include <mutex>

#include <grpcpp/security/server_credentials.h>

namespace credentials {

namespace {

struct State {
  std::mutex mu;
  std::map<std::string, std::string> files;
  std::string certificate_pem;
  std::string private_key_pem;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void Install(const Identity& identity) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.files = {{kRootCaFile, identity.certificate_pem}, {kClientCertFile, identity.client_certificate_pem}};
  s.certificate_pem = identity.certificate_pem;
  s.private_key_pem = identity.private_key_pem;
}

std::map<std::string, std::string> Files() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.files;
}

errors::Result<std::shared_ptr<grpc::ServerCredentials>> ServerOption() {
  std::string cert;
  std::string key;
  std::string client_ca;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    cert = s.certificate_pem;
    key = s.private_key_pem;
    if (auto it = s.files.find(kClientCertFile); it != s.files.end()) client_ca = it->second;
  }
  ZARVO_RETURN_IF_ERROR(CheckKeyPair(cert, key));
  ZARVO_RETURN_IF_ERROR(CountCertificates(client_ca));

  grpc::SslServerCredentialsOptions options(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  options.pem_root_certs = client_ca;
  options.pem_key_cert_pairs.push_back({key, cert});
  return grpc::SslServerCredentials(options);
}

errors::Result<ClientTls> ClientOption() {
  const auto files = Files();
  const auto it = files.find(kRootCaFile);
  const std::string root = it == files.end() ? std::string() : it->second;
  ZARVO_RETURN_IF_ERROR(CountCertificates(root));

  grpc::SslCredentialsOptions options;
  options.pem_root_certs = root;
  ClientTls out{grpc::SslCredentials(options), {}};
  out.arguments.SetSslTargetNameOverride(kServerName);
  return out;
}

}  // namespace credentials
