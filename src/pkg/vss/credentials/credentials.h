// The credential table of the shadow-copy RPC and the TLS credentials of both
// sides built from it.
//
// The table maps "root-ca.pem" (the service's certificate, the clients' only
// trusted root) and "client-cert.pem" (a client certificate issued by it, the
// service's pool of client certificate authorities) to PEM text. Install
// fills it, with the service's private key, once at start-up from the
// per-machine setting (setting.h); afterwards it is only read.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/errors/errors.h"
#include "pkg/vss/credentials/identity.h"

namespace credentials {

inline constexpr const char* kRootCaFile = "root-ca.pem";
inline constexpr const char* kClientCertFile = "client-cert.pem";

// Fills the table and the server identity from `identity` (replacing what was
// there). Does not fail; ServerOption and ClientOption check the texts.
void Install(const Identity& identity);

// The table: name to PEM text; empty before Install.
[[nodiscard]] std::map<std::string, std::string> Files();

// TLS transport credentials for the service: the installed certificate and
// key as its only key pair, "client-cert.pem" as the pool of client
// certificate authorities, client certificates not requested. Fails with the
// TLS library's message when the key pair cannot be made (nothing installed,
// a text that does not parse, a key of another certificate), and with
// "AppendCertsFromPEM failed" when the pool holds no certificate.
[[nodiscard]] errors::Result<std::shared_ptr<grpc::ServerCredentials>> ServerOption();

// What a client channel needs: TLS credentials trusting exactly
// "root-ca.pem", and channel arguments that expect the server name "zarvod".
struct ClientTls {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  grpc::ChannelArguments arguments;
};

// The client side's TLS option; no client certificate is offered. Fails with
// "AppendCertsFromPEM failed" when "root-ca.pem" holds no certificate.
[[nodiscard]] errors::Result<ClientTls> ClientOption();

}  // namespace credentials
