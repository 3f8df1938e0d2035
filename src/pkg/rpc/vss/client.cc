/*
 * Builds clients for the shadow-copy service and turns gRPC outcomes into the errors types used
 * elsewhere. The TCP and Unix-socket makers fetch the TLS option, form a target and pass both to
 * Dial; the discovery maker looks up a port and continues through the TCP maker. Calls go through
 * the stub, whose presence marks the client as open.
 */
#include "pkg/rpc/vss/client.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>

#include "pkg/logger/logger.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/vss/credentials/credentials.h"
#include "platform/net.h"
#include "platform/win32_error.h"

namespace rpcvss {

namespace {

errors::Error CallError(const grpc::Status& status) {
  return errors::Errorf("rpc error: code = {} desc = {}", static_cast<int>(status.error_code()),
                        status.error_message());
}

// A channel to `target` under the client TLS option whose connection attempts
// are given up after kDialTimeout. Making it connects nothing.
std::shared_ptr<grpc::Channel> Dial(const std::string& target, credentials::ClientTls tls) {
  // Despite its name, this argument also governs how long gRPC lets a connection attempt run. It
  // is an int in milliseconds, so 5 s is passed as 5000.
  tls.arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS,
                       static_cast<int>(std::chrono::milliseconds(kDialTimeout).count()));
  return grpc::CreateCustomChannel(target, tls.credentials, tls.arguments);
}

// The "unix:" target of a socket address: the characters that would end or
// escape the target's path are percent-encoded.
std::string UnixTarget(std::string_view address) {
  std::string target = "unix:";
  for (const char c : address) {
    // '%' is encoded too, or a literal one in the path would be read as the start of an escape:
    // "a#1%" becomes "a%231%25".
    if (c == '%' || c == '?' || c == '#') {
      target += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      target.push_back(c);
    }
  }
  return target;
}

}  // namespace

// Members are initialised in declaration order, and client_ is declared first. The stub therefore
// gets the channel before conn is moved from; swapping the members in the header would hand it a
// null channel.
Client::Client(std::shared_ptr<grpc::Channel> conn) : client_(vssapi::ZarvoVSS::NewStub(conn)), conn_(std::move(conn)) {}

errors::Status Client::Ping() {
  // The stub is null after Close and also in a client that has been moved from.
  if (!client_) return errors::Failf("client is closed");
  grpc::ClientContext context;
  // The deadline is a point in time, so it is computed for each call; a ClientContext serves one
  // call and is not reused.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  vssapi::PingResponse response;
  if (auto status = client_->Ping(&context, vssapi::PingRequest(), &response); !status.ok()) {
    return errors::Fail(CallError(status));
  }
  return {};
}

errors::Status Client::CopyFile(std::string_view source, std::string_view destination) {
  if (!client_) return errors::Failf("client is closed");
  grpc::ClientContext context;
  vssapi::CopyFileRequest request;
  request.set_sourcepath(std::string(source));
  request.set_destinationpath(std::string(destination));
  vssapi::CopyFileResponse response;
  if (auto status = client_->CopyFile(&context, request, &response); !status.ok()) {
    return errors::Fail(CallError(status));
  }
  // The transport can succeed while the copy fails. That case carries the service's own message,
  // without the "rpc error" prefix.
  if (!response.success()) return errors::Fail(errors::Error(response.message()));
  return {};
}

errors::Status Client::Close() {
  // The stub holds the channel as well, so both must go for the connection to be released.
  // Resetting empty pointers does nothing, so Close can be repeated.
  client_.reset();
  conn_.reset();
  return {};
}

errors::Result<Client> NewWithTcpDialer(std::string_view address) {
  ZARVO_ASSIGN_OR_RETURN(auto tls, credentials::ClientOption());
  return Client(Dial(std::string(address), std::move(tls)));
}

errors::Result<Client> NewWithUnixDialer(std::string_view socket_path) {
  ZARVO_ASSIGN_OR_RETURN(auto tls, credentials::ClientOption());
  auto address = platform::net::UnixSocketAddress(socket_path);
  if (!address) return errors::Fail(address.error().Wrap(fmt::format("grpc.Dial {}", socket_path)));
  return Client(Dial(UnixTarget(*address), std::move(tls)));
}

errors::Result<Client> NewFromDiscovery(const localpath::LPath& root) {
  std::string folder = root.String();
  // LPath may give forward slashes, as for a root made from "C:/", while the lookup is given a
  // folder with backslashes.
  std::replace(folder.begin(), folder.end(), '/', '\\');
  auto found = servicediscovery::NewWithDatadir(folder).Find("vss");
  // The cause of a failed lookup is dropped on purpose of a single result: callers can test for
  // not-found alone.
  if (!found) return errors::Fail(errors::Error::WithCode(platform::kErrorFileNotFound, "file does not exist"));
  logger::Printf("found vss running on port {}", found->port);
  return NewWithTcpDialer(fmt::format("127.0.0.1:{}", found->port));
}

}  // namespace rpcvss
