// Client side of the shadow-copy service (vssapi.ZarvoVSS): a channel over
// TLS that trusts exactly the service's certificate under the server name
// "zarvod" (credentials::ClientOption), and the stub over it.
//
// Making a client does not connect: the connection is made by the transport
// when a call needs it, each attempt (connect and TLS handshake) given up after
// 5 s (the dial time-out), so an unreachable service or a failing handshake
// shows as the error of the first call. gRPC C++ makes the connection itself
// and shows it to no code of ours: no line is logged when it is made or fails.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <grpcpp/channel.h>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "vss.grpc.pb.h"

namespace rpcvss {

class Client {
 public:
  explicit Client(std::shared_ptr<grpc::Channel> conn);

  // One Ping call (5 s deadline). Fails with "rpc error: code = <n> desc =
  // <status message>"; after Close with "client is closed".
  [[nodiscard]] errors::Status Ping();

  // Asks the service to copy `source` out of a shadow copy to `destination`
  // (no deadline: a copy takes as long as it takes). Fails as Ping, or with
  // the reply's Message when the reply says no success.
  [[nodiscard]] errors::Status CopyFile(std::string_view source, std::string_view destination);

  // Lets go of the connection; later calls fail. Never fails.
  [[nodiscard]] errors::Status Close();

  // The connection (nullptr after Close).
  [[nodiscard]] const std::shared_ptr<grpc::Channel>& Conn() const { return conn_; }

 private:
  std::unique_ptr<vssapi::ZarvoVSS::Stub> client_;
  std::shared_ptr<grpc::Channel> conn_;
};

// How long one attempt to connect (and the TLS handshake) may take.
inline constexpr std::chrono::seconds kDialTimeout{5};

// A client for the service at "host:port" over TLS. Fails when the client
// TLS option cannot be made ("AppendCertsFromPEM failed").
[[nodiscard]] errors::Result<Client> NewWithTcpDialer(std::string_view address);

// A client over TLS through the Unix-domain stream socket at `socket_path`
// (a Windows path; a relative one is taken against the working folder, which
// is not changed). Fails when the client TLS option cannot be made
// ("AppendCertsFromPEM failed"), and with "grpc.Dial <socket_path>: <why>"
// when the path can give no socket address (platform::net::UnixSocketAddress).
// A socket nobody serves shows as the error of the first call.
[[nodiscard]] errors::Result<Client> NewWithUnixDialer(std::string_view socket_path);

// The "tcp" dialer: finds the discovery record "vss" in `root` (used with
// backslashes; a record of a process that is gone is deleted by the lookup),
// logs "found vss running on port <port>" and connects to 127.0.0.1 and that
// port. Any lookup failure gives the not-found error "file does not exist"
// (Win32 code 2); otherwise fails as NewWithTcpDialer.
[[nodiscard]] errors::Result<Client> NewFromDiscovery(const localpath::LPath& root);

}  // namespace rpcvss
