/*
 * Brings a gRPC server up on the loopback address and makes its port findable. The steps run in a
 * fixed order: bind and start, hand the port to `bound`, then write the discovery record. A failed
 * bind or record shuts down whatever was started, so the caller gets either a published listener
 * or an error.
 */
#include "pkg/vss/service/listener.h"

#include <fmt/format.h>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "whitelabels/current.h"

namespace vssservice {

namespace {

constexpr const char* kServiceName = "vss";

}  // namespace

std::string Listener::Addr() const { return fmt::format("127.0.0.1:{}", port); }

errors::Result<Listening> NewTcpListener(grpc::ServerBuilder& builder,
                                         const std::shared_ptr<grpc::ServerCredentials>& credentials,
                                         const BoundFunc& bound) {
  // The builder keeps a pointer to `port` and fills it in during BuildAndStart, so the Listener
  // must exist first and stay where it is.
  auto listener = std::make_shared<Listener>();
  builder.AddListeningPort("127.0.0.1:0", credentials, &listener->port);
  listener->server = builder.BuildAndStart();
  if (!listener->server || listener->port == 0) {
    if (listener->server) listener->server->Shutdown();
    return errors::Failf("Listen: listen tcp 127.0.0.1:0: the server could not bind the port");
  }
  if (bound) bound(listener->port);

  const auto pid = static_cast<std::int64_t>(platform::process::GetCurrentProcessId());
  const servicediscovery::Discovery discovery = servicediscovery::NewInBrandFolder(
      servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig()));
  if (auto registered = discovery.Register(kServiceName, pid, listener->port); !registered) {
    listener->server->Shutdown();
    listener->server->Wait();
    return errors::Fail(registered.error().Wrap("NewWithDatadir"));
  }
  const servicediscovery::Service record{kServiceName, pid, listener->port};
  // The function holds its own copies, so it works after this call has returned. It leaves the
  // server running.
  return Listening{std::move(listener), [discovery, record] { (void)discovery.UnRegister(record); }};
}

}  // namespace vssservice
